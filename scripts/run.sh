#!/usr/bin/env bash
# A new user's first command: installs what the launcher needs (not what only the tests
# need), builds only what it starts, and starts the launcher (scripts/launch.sh: against a
# stand-in world when the build names no servers).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Run through sudo: the Debian packages as root, then the build and the window as the user who ran it.
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  "$here/scripts/install-deps.sh" --run --system
  exec runuser -u "$SUDO_USER" -- "$here/scripts/run.sh" "$@"
fi
"$here/scripts/install-deps.sh" --run
"$here/scripts/build.sh" --run
exec "$here/scripts/launch.sh" "$@"
