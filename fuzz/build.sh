#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (address and undefined-behaviour checks on)
# into $BUILD_DIR/fuzz (default build/fuzz). Kept apart from the CMake build, which uses g++.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${BUILD_DIR:-$here/build}/fuzz"
cxx="${FUZZ_CXX:-clang++}"
mkdir -p "$out"
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I "$here/src" \
  "$here/fuzz/json_record_fuzz.cpp" \
  "$here/src/base/json_record.cpp" "$here/src/base/text.cpp" "$here/src/base/encoding.cpp" \
  -o "$out/json_record_fuzz"
echo "$out/json_record_fuzz"
