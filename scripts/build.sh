#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): everything (the launcher, its tests and
# benchmarks), or with --run only what scripts/launch.sh starts (the launcher, its test build
# and the stand-in world, with the pages). Further arguments go to CMake's configure step
# (-DNAME=VALUE). The build tool shows its progress as [done/all] steps; before the first
# build this says how many steps that will be and what they do.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
targets=()
if [ "${1:-}" = --run ]; then
  shift
  targets=(--target zorvanel-launcher zorvanel-launcher-e2e zorvanel_e2e_play_world)
fi
first=0
[ -f "$build/build.ninja" ] || first=1
# The whole build configures every time, so that packages installed since are found (the
# tests' WebDriver, say); --run only when there is no build yet or options are given (the
# build tool still configures again by itself when a CMake file changed).
if [ "$first" = 1 ] || [ "${#targets[@]}" = 0 ] || [ "$#" -gt 0 ]; then
  [ "$first" = 0 ] || echo "build: configuring $build (CMake looks for the compiler and the libraries)"
  cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
fi
if [ "$first" = 1 ]; then
  # Nothing is built yet, so every command of the targets runs: their count is the "all"
  # of the build tool's [done/all].
  commands="$(ninja -C "$build" -t commands "${targets[@]:1}")"
  steps="$(grep -c '' <<<"$commands")"
  compiles="$(grep -c -- ' -c ' <<<"$commands" || true)"
  links="$(grep -c '^: && ' <<<"$commands" || true)"
  echo "build: the first build runs $steps steps: $compiles compile C++, $links link libraries and programs," \
    "$((steps - compiles - links)) make sources (the pages by Vite and packed, the window icon, the root" \
    "certificates, the pages' start-up scripts); a few minutes to tens of minutes. Later builds run only what changed."
fi
cmake --build "$build" "${targets[@]}"
