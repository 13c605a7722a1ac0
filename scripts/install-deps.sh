#!/usr/bin/env bash
# Installs what building the launcher, running its tests and building its pages needs, on
# Debian 12: the Debian packages (as root: through sudo when run by a user and something is
# missing), then, as the user who ran the command, the pinned Node.js of tools/node and the
# page tools of ui/ from the npm registry. Only Debian's archive and the npm registry are used.
# Idempotent; nothing is installed again when it is already in place.
#
#   install-deps.sh [--run | --all] [--system | --page-tools]
#     --run          only what scripts/run.sh builds and starts (the launcher, its test build
#                    and the stand-in world, with the pages); without it, also what the tests,
#                    the lint, the fuzzers, the Windows build and the benchmarks need
#     --system       the Debian packages only (as root)
#     --page-tools   the npm packages only
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
group=all mode=all
for arg in "$@"; do
  case "$arg" in
    --run) group=run ;;
    --all) group=all ;;
    --system | --page-tools) mode="$arg" ;;
    *) echo "usage: install-deps.sh [--run | --all] [--system | --page-tools]" >&2; exit 2 ;;
  esac
done

# What scripts/run.sh needs: the build, the stand-in world (test kit, javac for its stand-in
# game, whose Java the launcher finds installed) and the pages.
run_packages=(
  # build
  g++ cmake ninja-build pkg-config
  libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev libasio-dev nlohmann-json3-dev
  libarchive-dev liblzma-dev zlib1g-dev libbrotli-dev libpng-dev libspdlog-dev libfmt-dev
  # the root certificates built into the launcher (cmake/BuiltinRoots.cmake)
  ca-certificates
  # the stand-in world: the test kit's HTTPS fakes and the stand-in game (javac, jar, java)
  libcpp-httplib-dev libgtest-dev libgmock-dev openjdk-17-jdk-headless
  # the fonts the pages need: colour emoji, Latin and Cyrillic text, the symbols DejaVu lacks (⧉)
  fonts-noto-color-emoji fonts-dejavu-core fonts-symbola
  # installs the pinned Node.js of tools/node (Debian's own Node is too old for the page tools)
  nodejs
)
# What only the tests need, on top.
test_packages=(
  # the windows under a virtual display, driven through WebKitWebDriver; the page tests'
  # browser; the test CA's command-line checks; the fuzzers and the module suites under the
  # sanitizers (clang with its libFuzzer and sanitizer runtimes)
  webkit2gtk-driver xvfb xauth x11-utils xdotool chromium openssl clang libclang-rt-14-dev
  # benchmarks: the HTTPS server of the download figures and the command-line baselines
  nginx-light curl stunnel4
  # the lint suite: formatting and static checks (Debian's clang does not bring them), and
  # clang-query for the paths made from text and the coroutines' temporaries
  # (scripts/test.d/16-path-text.sh)
  clang-format clang-tidy clang-tools-14
  # Windows forms of the platform layer, tested under Wine
  g++-mingw-w64-x86-64-posix wine64 wine googletest
  # the Russian locale the Windows tests make for Wine (localedef and its sources)
  locales
  # the Windows build's libraries, built from Debian's source packages (scripts/windows-deps.sh)
  dpkg-dev
  # reads the NuGet index and unpacks the WebView2 SDK (scripts/webview2-sdk.sh)
  python3
)
packages=("${run_packages[@]}")
[ "$group" = run ] || packages+=("${test_packages[@]}")

# Through sudo, the user who ran it; otherwise empty (a root login, CI).
invoking_user() {
  if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    echo "$SUDO_USER"
  fi
}

missing_packages() {
  local p
  local -A installed=()
  while read -r p status; do
    [ "$status" = ii ] && installed[$p]=1
  done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
  for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || echo "$p"
  done
  # npm ships inside some nodejs builds; take Debian's package only when the command is absent.
  command -v npm >/dev/null 2>&1 || echo npm
}

install_system() {
  local missing
  mapfile -t missing < <(missing_packages)
  [ "${#missing[@]}" -gt 0 ] || return 0
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps: missing Debian packages, install them as root: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    echo "install-deps: installing ${missing[*]} through sudo"
    sudo "$here/scripts/install-deps.sh" "--$group" --system
    return
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # What apt is about to do, with their dependencies: it installs quietly, for minutes.
  local count size
  count="$(apt-get install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)"
  size="$(apt-get install -qq --print-uris --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk '{ bytes += $3 } END { printf "%d", bytes / 1000000 }')"
  echo "install-deps: apt-get installs $count Debian packages ($size MB to download) for ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Folders an earlier run as root left in a user's checkout go back to that user.
give_back_to() {
  local user="$1" d
  for d in "${BUILD_DIR:-$here/build}" "$here/ui/node_modules" "$here/ui/dist" "$here/tools/node/node_modules"; do
    [ -e "$d" ] && [ "$(stat -c %u "$d")" = 0 ] || continue
    [ "$(stat -c %U "$(dirname "$d")")" = "$user" ] || continue
    chown -R "$user:$(id -gn "$user")" "$d"
  done
}

# How many packages npm ci installs from the lockfile $2 on this machine, run on the Node.js
# $1: the lockfile's entries less those bundled inside another package and those made for
# another system, processor or C library (npm skips them), as npm counts them when done.
npm_packages() {
  "$1" -e '
    const { packages } = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const fits = (value, own) => {
      const list = [].concat(value ?? []);
      if (list.length === 0) return true;
      return list.some((x) => !x.startsWith("!")) ? list.includes(own) : !list.includes("!" + own);
    };
    const libc = process.platform === "linux" ? (process.report.getReport().header.glibcVersionRuntime ? "glibc" : "musl") : "";
    const n = Object.entries(packages ?? {}).filter(([path, p]) =>
      path !== "" && !p.inBundle && !p.link && fits(p.os, process.platform) && fits(p.cpu, process.arch) && fits(p.libc, libc));
    console.log(n.length);' "$2"
}

# npm ci in $1 unless its node_modules was installed from the same package.json and lockfile
# (a stamp in node_modules holds their digest), saying first how many packages it installs.
# $2 is the Node.js that reads the lockfile; the rest of the arguments run npm.
npm_ci() {
  local dir="$1" node="$2" digest stamp
  shift 2
  [ -f "$dir/package-lock.json" ] || return 0
  digest="$(cat "$dir/package.json" "$dir/package-lock.json" | sha256sum | cut -d' ' -f1)"
  stamp="$dir/node_modules/.zorvanel-installed"
  [ "$(cat "$stamp" 2>/dev/null)" = "$digest" ] && return 0
  echo "install-deps: npm installs $(npm_packages "$node" "$dir/package-lock.json") packages into ${dir#"$here/"}/node_modules (from its package-lock.json)"
  (cd "$dir" && "$@" ci --no-audit --no-fund --no-progress --loglevel=error)
  echo "$digest" >"$stamp"
}

install_page_tools() {
  local tools="$here/tools/node" node
  # Debian's npm (on Debian's Node) installs the pinned Node.js and npm; no install scripts run.
  npm_ci "$tools" node npm --ignore-scripts
  node="$tools/node_modules/.bin/node"
  if ! "$node" --version >/dev/null 2>&1; then
    echo "install-deps: no pinned Node.js for this machine ($(uname -m)) in tools/node" >&2
    exit 1
  fi
  # The pinned npm on the pinned Node installs the page tools; their own scripts find it first.
  # It keeps the system's trust and npm settings: this Node build carries its own CA list and
  # would not read Debian's /etc/npmrc.
  local -a env=(PATH="$tools/node_modules/.bin:$PATH")
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    env+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  fi
  if [ -z "${npm_config_globalconfig:-}" ] && [ -f /etc/npmrc ]; then
    env+=(npm_config_globalconfig=/etc/npmrc)
  fi
  npm_ci "$here/ui" "$node" env "${env[@]}" "$node" "$tools/node_modules/npm/bin/npm-cli.js"
}

user="$(invoking_user)"
if [ "$mode" != --page-tools ]; then
  install_system
  [ -z "$user" ] || give_back_to "$user"
fi
if [ "$mode" != --system ]; then
  if [ -n "$user" ]; then
    runuser -u "$user" -- "$here/scripts/install-deps.sh" --page-tools
  else
    install_page_tools
  fi
fi
