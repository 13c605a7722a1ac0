#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR): everything (the launcher, its tests and
# benchmarks), or with --run only what scripts/launch.sh starts (the launcher, its test build
# and the stand-in world, with the pages). Further arguments go to CMake's configure step
# (-DNAME=VALUE). The build tool shows its progress as [done/all] steps.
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
  cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
fi
if [ "$first" = 1 ]; then
  echo "build: the first build compiles everything it needs (a few minutes to tens of minutes); later ones only what changed"
fi
cmake --build "$build" "${targets[@]}"
