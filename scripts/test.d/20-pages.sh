#!/usr/bin/env bash
# Page suite: the regular page build, then the page tests in Debian's Chromium, both on the
# pinned Node.js and npm of tools/node (scripts/install-deps.sh installs them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$here/tools/node/node_modules/.bin"
if [ ! -x "$bin/node" ] || [ ! -x "$bin/npm" ]; then
  echo "pages: the pinned Node.js is not installed (tools/node): run scripts/install-deps.sh" >&2
  exit 1
fi
export PATH="$bin:$PATH"
cd "$here/ui"
npm run build --silent
npm test
