#!/usr/bin/env bash
# A new user's first command: installs what is needed, builds, and starts the launcher.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/src/zorvanel-launcher"
