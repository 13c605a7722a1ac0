#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang and libFuzzer, address and
# undefined-behaviour checks on, into $BUILD_DIR/fuzz (default build/fuzz), and prints
# that folder. fuzz/CMakeLists.txt compiles the launcher sources the targets read through
# once, for all of them. Kept apart from the CMake build, which uses g++.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${BUILD_DIR:-$here/build}/fuzz"
cxx="${FUZZ_CXX:-clang++}"
cmake -S "$here/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$out" >&2
echo "$out"
