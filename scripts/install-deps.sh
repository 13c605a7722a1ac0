#!/usr/bin/env bash
# Installs every Debian package needed to build the launcher, run its tests and build its pages.
# Idempotent; run as root on Debian 12. Only Debian's archive and the npm registry are used.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev libasio-dev nlohmann-json3-dev
  libarchive-dev liblzma-dev zlib1g-dev libbrotli-dev libpng-dev libspdlog-dev libfmt-dev
  # tests
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  webkit2gtk-driver xvfb xauth openssl chromium openjdk-17-jdk-headless clang
  x11-utils xdotool
  # the tunnel benchmark's baseline
  stunnel4
  # Windows forms of the platform layer, tested under Wine
  g++-mingw-w64-x86-64-posix wine64 wine googletest
  # pages
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm ships inside some nodejs builds; take Debian's package only when the command is absent.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$here/ui/package-lock.json" ]; then
  (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
