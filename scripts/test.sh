#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the native tests (under a virtual
# X display), then each further suite in scripts/test.d in name order. Exits non-zero
# when anything fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$here/build}"
# Run through sudo: the Debian packages as root, then the build and the tests as the user who ran it.
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  "$here/scripts/install-deps.sh" --system
  exec runuser -u "$SUDO_USER" -- "$here/scripts/test.sh" "$@"
fi
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"

status=0
echo "== native tests"
# -noreset: a display left without clients resets, refusing whoever connects meanwhile.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j "$(nproc)" || status=1

for suite in "$here"/scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $(basename "$suite" .sh)"
  bash "$suite" || status=1
done
exit $status
