#!/usr/bin/env bash
# The log panel benchmark in the real window (see README.md). Builds nothing: it uses the
# build in ${BUILD_DIR:-build} (./scripts/build.sh).
#   bench/log_panel/run.sh [--small] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
app="$build/bench/log_panel/bench_log_panel_app"
plain="$build/bench/log_panel/bench_log_panel_plain_window"
node="$here/tools/node/node_modules/.bin/node"
for program in "$app" "$plain"; do
  if [ ! -x "$program" ]; then
    echo "log panel bench: $program is not built (./scripts/build.sh)" >&2
    exit 1
  fi
done
if [ ! -x "$node" ]; then
  echo "log panel bench: the pinned Node.js is not installed (tools/node): run scripts/install-deps.sh" >&2
  exit 1
fi
for tool in Xvfb WebKitWebDriver; do
  if ! command -v "$tool" >/dev/null; then
    echo "log panel bench: $tool is missing (scripts/install-deps.sh)" >&2
    exit 1
  fi
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
ZORVANEL_BENCH_LOG_PANEL_APP="$(absolute "$app")" ZORVANEL_BENCH_PLAIN_WINDOW="$(absolute "$plain")" exec "$node" "$here/bench/log_panel/log_panel.mjs" "$@"
