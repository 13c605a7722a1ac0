#!/usr/bin/env bash
# Page suite: the regular page build, then the page tests in Debian's Chromium.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../ui"
npm run build --silent
npm test
