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
cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
if [ "$first" = 1 ]; then
  echo "build: the first build compiles everything it needs (a few minutes to tens of minutes); later ones only what changed"
fi
cmake --build "$build" "${targets[@]}"
