#!/usr/bin/env bash
# zorvanel-launcher.exe under Wine, with a display (Xvfb), in a fresh prefix: the real
# executable with the stand-in WebView2 loader of tests/windows_shell beside it (the WebView2
# runtime does not run under Wine), driven by tests/windows_shell/*.test.mjs as its pages
# would drive it. The executable and the stand-in come from the Windows build of
# 40-windows.sh ($BUILD_DIR/windows/lib, configured there with the WebView2 SDK of
# scripts/webview2-sdk.sh); run that suite first.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}/windows/lib"
wine64=/usr/lib/wine/wine64
node="$here/tools/node/node_modules/.bin/node"

[ -f "$build/CMakeCache.txt" ] || { echo "41-windows-shell: no Windows build in $build; run 40-windows.sh first" >&2; exit 1; }
[ -x "$node" ] || { echo "41-windows-shell: tools/node is missing; run scripts/install-deps.sh --page-tools" >&2; exit 1; }
if ! grep -q '^ZORVANEL_WEBVIEW2_SDK:[A-Z]*=.' "$build/CMakeCache.txt"; then
  echo "41-windows-shell: the Windows build has no WebView2 SDK, so no executable: scripts/webview2-sdk.sh" \
    "could not fetch the package (see 40-windows.sh's output; set ZORVANEL_NUGET_SOURCE to a v3 service" \
    "index or a folder with the package, or configure a source for the dotnet client), then run 40-windows.sh again" >&2
  exit 1
fi
cmake --build "$build" -j "${ZORVANEL_WINDOWS_JOBS:-$(nproc)}" \
  --target zorvanel-launcher zorvanel-launcher-e2e zorvanel_webview2_stand_in zorvanel_stand_in_java

pages="$(sed -n 's/^ZORVANEL_PREBUILT_PAGES:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ -n "$pages" ] || pages="$build/ui-dist"

prefix="$(mktemp -d /tmp/zorvanel-wine-XXXXXX)"
# Wine's browser is off: an address the launcher opens goes nowhere (the tests see the attempt).
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
# The prefix is made without a display; the tests start their server anew under Xvfb.
(unset DISPLAY; wineboot --init >/dev/null 2>&1; wineserver -w)
"$wine64" winecfg -v win10 </dev/null >/dev/null 2>&1 || true
wineserver -w

export ZORVANEL_WINDOWS_LAUNCHER="$build/src/zorvanel-launcher.exe"
export ZORVANEL_WEBVIEW2_STAND_IN="$build/tests/windows_shell/stand-in/WebView2Loader.dll"
export ZORVANEL_PAGES="$pages"
# The Play road: the Windows test launcher against the stand-in world of the Linux build.
export ZORVANEL_WINDOWS_E2E_LAUNCHER="$build/tests/windows_shell/zorvanel-launcher-e2e.exe"
world="${BUILD_DIR:-$here/build}/tests/e2e/zorvanel_e2e_play_world"
if [ -x "$world" ]; then export ZORVANEL_PLAY_WORLD_BIN="$world"; fi
# The world offers the stand-in java.exe as the Java runtime, and the game joins its port
# through the local tunnel.
export ZORVANEL_PLAY_WORLD_ARGS="--windows-java $build/tests/zorvanel_stand_in_java.exe --tunnel"
# One test at a time: the launchers of one Wine session share its single-instance name.
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  wineserver -p
  /usr/lib/wine/wine64 cmd /c exit 0 </dev/null >/dev/null 2>&1
  "$0" --test --test-concurrency=1 --test-reporter=spec "$@"
' "$node" "$here"/tests/windows_shell/*.test.mjs
