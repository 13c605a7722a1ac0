#!/usr/bin/env bash
# The log panel benchmark in Chromium (see README.md). Builds nothing: it uses the build in
# ${BUILD_DIR:-build} (./scripts/build.sh) and the page tools of ui/ (scripts/install-deps.sh).
#   bench/log_panel/chromium.sh [--small] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
shell="$build/bench/log_panel/bench_log_panel_pipe_shell"
node="$here/tools/node/node_modules/.bin/node"
if [ ! -x "$shell" ]; then
  echo "log panel bench in Chromium: $shell is not built (./scripts/build.sh)" >&2
  exit 1
fi
if [ ! -x "$node" ] || [ ! -d "$here/ui/node_modules/playwright-core" ]; then
  echo "log panel bench in Chromium: the pinned Node.js or the page tools are not installed: run scripts/install-deps.sh" >&2
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "log panel bench in Chromium: Debian's chromium is missing (scripts/install-deps.sh)" >&2
  exit 1
fi
ZORVANEL_BENCH_PIPE_SHELL="$(cd "$(dirname "$shell")" && pwd)/$(basename "$shell")" exec "$node" "$here/bench/log_panel/chromium.mjs" "$@"
