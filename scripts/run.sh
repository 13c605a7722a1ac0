#!/usr/bin/env bash
# A new user's first command: installs what is needed, builds, and starts the launcher
# (scripts/launch.sh: against a stand-in world when the build names no servers).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Run through sudo: the Debian packages as root, then the build and the window as the user who ran it.
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  "$here/scripts/install-deps.sh" --system
  exec runuser -u "$SUDO_USER" -- "$here/scripts/run.sh" "$@"
fi
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exec "$here/scripts/launch.sh"
