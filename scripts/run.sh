#!/usr/bin/env bash
# A new user's first command: installs what is needed, builds, and starts the launcher
# (scripts/launch.sh: against a stand-in world when the build names no servers).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exec "$here/scripts/launch.sh"
