#!/usr/bin/env bash
# The Windows build, cross-built with mingw-w64 (GoogleTest built for the same target from
# Debian's sources), its tests run under Wine in a fresh prefix, headless:
# 1. the Windows form of the platform layer (tests/windows), its machine-dependent answers
#    checked against what this host reports;
# 2. the libraries of the Windows build (scripts/windows-deps.sh, built once and cached),
#    linked into tests/windows/deps and each used once, with an HTTPS server on 127.0.0.1
#    whose CA is made here;
# 3. the launcher library (the top-level project: every layer but the GTK shell) and the
#    module suites of tests/<module>, with their fake HTTPS servers inside the test
#    executables as on Linux; among them the Play road with a stand-in java.exe, the swap
#    script run by Wine's cmd.exe, and the resources of the launcher's executable read back
#    from a program built with them;
# 4. the tests of 1. and 3. that make windows, once more under Xvfb (Wine makes no window
#    without a display).
# The host tool that packs the pages and the built pages are taken from the Linux build in
# $BUILD_DIR when it has them (scripts/test.sh builds it first), else made here.
#
# --configure-only: only configures the launcher library's Windows build (3.), for its compile
# database ($BUILD_DIR/windows/lib/compile_commands.json, which the lint reads), building what
# that needs first (GoogleTest for the target, the libraries of scripts/windows-deps.sh), and
# prints its folder; no Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}/windows"
toolchain="$here/cmake/toolchains/mingw-w64-x86_64.cmake"
wine64=/usr/lib/wine/wine64

# GoogleTest for the target, built once per build folder.
gtest="$build/googletest"
build_googletest() {
  if [ ! -f "$gtest/lib/libgmock.a" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$build/googletest-build" --target install >/dev/null
  fi
}

# The launcher library and the module suites, configured in $build/lib, on the Windows
# libraries' prefix $1 (scripts/windows-deps.sh).
# Release with -O1 and no debug information: the suites compile in about half the time of the
# Linux build's settings, and a failure names its test and its check all the same.
configure_library() {
  local deps="$1" linux_build host_args webview2_sdk
  linux_build="${BUILD_DIR:-$here/build}"
  host_args=()
  if [ -x "$linux_build/src/asset_packer" ] && [ -f "$linux_build/ui-dist.stamp" ]; then
    host_args=(-DZORVANEL_ASSET_PACKER="$linux_build/src/asset_packer" -DZORVANEL_BUILD_PAGES=OFF
               -DZORVANEL_PREBUILT_PAGES="$linux_build/ui-dist")
  fi
  # The WebView2 SDK makes the executable part of the build (41-windows-shell.sh runs it).
  # When it cannot be fetched, the library and its suites are still built and run here, and
  # 41-windows-shell.sh fails naming what is missing.
  if ! webview2_sdk="$("$here/scripts/webview2-sdk.sh")"; then
    echo "40-windows: no WebView2 SDK (see above): the build goes on without the executable" >&2
    webview2_sdk=""
  fi
  # The version block's maker entries with quotes, Cyrillic and a backslash before a letter
  # (an escape in a resource string): the resource test reads them back as given.
  cmake -S "$here" -B "$build/lib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DZORVANEL_MINGW_PREFIX="$deps" -DGTest_DIR="$gtest/lib/cmake/GTest" "${host_args[@]}" \
    -DZORVANEL_WEBVIEW2_SDK="$webview2_sdk" \
    -DZORVANEL_COMPANY_NAME='ООО "Зорванел"' -DZORVANEL_LEGAL_COPYRIGHT='© 2026 Zorvanel\nord' >/dev/null
}

if [ "${1:-}" = --configure-only ]; then
  build_googletest
  deps="$("$here/scripts/windows-deps.sh")"
  configure_library "$deps"
  echo "$build/lib"
  exit 0
fi

# A fresh prefix, removed afterwards; no display. Made before the build: the test discovery
# runs the test executable under Wine too, and must not create or use the user's ~/.wine; no
# menu entries or file associations are written into the user's home either.
prefix="$(mktemp -d /tmp/zorvanel-wine-XXXXXX)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
wineboot --init >/dev/null 2>&1
wineserver -w
# The serial of C: comes from this file; leading zeros must survive the formatting.
printf '00abcdef\n' > "$prefix/drive_c/.windows-serial"

build_googletest

cmake -S "$here/tests/windows" -B "$build/tests" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGTest_DIR="$gtest/lib/cmake/GTest" >/dev/null
cmake --build "$build/tests"

# From here the server stays up (and `wineserver -w` would wait for ever); the warm-up
# lets Wine's background services settle before the first test's output is read.
wineserver -p
"$wine64" cmd /c exit 0 </dev/null >/dev/null 2>&1

# What this host reports, for the answers that Wine passes through.
cpu_field() { grep -m1 "^$1[[:space:]]*:" /proc/cpuinfo | sed 's/^[^:]*: *//'; }
export ZORVANEL_WINE_VOLUME_SERIAL=00abcdef
export ZORVANEL_WINE_CPU="$(cpu_field vendor_id):$(cpu_field 'cpu family'):$(cpu_field model):$(cpu_field stepping)"
export ZORVANEL_WINE_MACS="$(cat /sys/class/net/*/address | grep -v '^00:00:00:00:00:00$' | sort -u | paste -sd, -)"

run_tests() { ctest --test-dir "$1" --output-on-failure --timeout 300 --no-tests=error "${@:2}"; }

# The prefix as created answers as Windows 7; then switched to Windows 10.
ZORVANEL_WINE_VERSION="Windows 7 (build 7601)" ZORVANEL_WINE_SUPPORTED=false run_tests "$build/tests"
"$wine64" winecfg -v win10 </dev/null >/dev/null 2>&1
ZORVANEL_WINE_VERSION="Windows 10 (build 18362)" ZORVANEL_WINE_SUPPORTED=true run_tests "$build/tests" -R 'SystemFacts\.'
# A Russian system, whose programs write cp1251 (Wine takes its code pages from the locale,
# which is made here so that the host needs none installed).
mkdir -p "$prefix/locale"
localedef -i ru_RU -f UTF-8 "$prefix/locale/ru_RU.UTF-8" >/dev/null 2>&1 || true
[ -d "$prefix/locale/ru_RU.UTF-8" ] || { echo "40-windows: could not make the ru_RU.UTF-8 locale" >&2; exit 1; }
LOCPATH="$prefix/locale" LC_ALL=ru_RU.UTF-8 ZORVANEL_WINE_ACP=1251 run_tests "$build/tests" -R 'SystemCodePage\.'

# --- the libraries of the Windows build ---
deps="$("$here/scripts/windows-deps.sh")"
cmake -S "$here/tests/windows/deps" -B "$build/deps" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVANEL_MINGW_PREFIX="$deps" -DGTest_DIR="$gtest/lib/cmake/GTest" >/dev/null
cmake --build "$build/deps"

# A CA made for this run signs the server's certificate (for 127.0.0.1 and localhost); a
# second CA signs nothing the server shows.
pki="$prefix/pki"
mkdir -p "$pki"
make_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$pki/$1.key" -out "$pki/$1.pem" 2>/dev/null
}
make_ca ca "Zorvanel test CA"
make_ca other-ca "Zorvanel other CA"
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'keyUsage=critical,digitalSignature' \
  'extendedKeyUsage=serverAuth' 'basicConstraints=critical,CA:FALSE' >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null

# The server on a free port; its first line names the port. Its output is drained after that.
exec {server_out}< <(exec openssl s_server -accept 127.0.0.1:0 -cert "$pki/server.pem" \
  -key "$pki/server.key" -www 2>&1 </dev/null)
server=$!
trap 'kill "$server" 2>/dev/null || true; cleanup' EXIT
port=""
while read -r line <&"$server_out"; do
  if [[ "$line" =~ ^ACCEPT\ 127\.0\.0\.1:([0-9]+)$ ]]; then port="${BASH_REMATCH[1]}"; break; fi
done
[ -n "$port" ] || { echo "40-windows: the test HTTPS server did not start" >&2; exit 1; }
cat <&"$server_out" >/dev/null &

# Wine's drive Z: is the root of this file system.
# A test here checks that a library works, not the launcher; on a fresh root, Wine once started
# one of them without running it at all (no output, 0.06 s), so a failed test is run once more.
ZORVANEL_DEPS_PORT="$port" ZORVANEL_DEPS_CA="Z:$pki/ca.pem" ZORVANEL_DEPS_OTHER_CA="Z:$pki/other-ca.pem" \
  run_tests "$build/deps" --repeat until-pass:2

# --- the launcher library and the module suites ---
configure_library "$deps"
cmake --build "$build/lib" -j "${ZORVANEL_WINDOWS_JOBS:-$(nproc)}"
# In parallel under the one server. As above, Wine now and then starts a test without running
# it (no output at all, a few hundredths of a second): a failed test is run once more.
# A failure here still lets the tests with windows below run; the suite fails at its end.
status=0
run_tests "$build/lib" -j "${ZORVANEL_WINDOWS_JOBS:-$(nproc)}" --repeat until-pass:2 || status=1

# The tests that make windows, which Wine makes only with a display (headless they said so
# and stopped; tests/support/windows/desktop.hpp): their suites' names end in "Desktop".
# Once more under Xvfb in the same prefix, its server started anew there, one at a time (each
# looks at the foreground window).
wineserver -k
xvfb-run -a -s "-screen 0 1280x1024x24" env ZORVANEL_WINE_DESKTOP=1 bash -c '
  wineserver -p
  "$0" cmd /c exit 0 </dev/null >/dev/null 2>&1
  status=0
  for dir in "$@"; do
    ctest --test-dir "$dir" --output-on-failure --timeout 300 --no-tests=error -R "Desktop\." || status=1
  done
  wineserver -k
  exit "$status"' "$wine64" "$build/tests" "$build/lib" || status=1
exit "$status"
