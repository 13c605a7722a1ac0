#!/usr/bin/env bash
# The log panel benchmark in the real window (see README.md). Builds nothing: it uses the
# build in ${BUILD_DIR:-build} (./scripts/build.sh).
#   bench/log_panel/run.sh [--small] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
app="$build/bench/log_panel/bench_log_panel_app"
node="$here/tools/node/node_modules/.bin/node"
if [ ! -x "$app" ]; then
  echo "log panel bench: $app is not built (./scripts/build.sh)" >&2
  exit 1
fi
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
ZORVANEL_BENCH_LOG_PANEL_APP="$(cd "$(dirname "$app")" && pwd)/$(basename "$app")" exec "$node" "$here/bench/log_panel/log_panel.mjs" "$@"
