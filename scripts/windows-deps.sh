#!/usr/bin/env bash
# Builds the libraries the launcher links, for 64-bit Windows (x86_64-w64-mingw32, static, with
# cmake/toolchains/mingw-w64-x86_64.cmake and the -posix compilers), from Debian's own source
# packages with Debian's patches: curl, zlib, xz's liblzma, libarchive, libpng, brotli, fmt and
# spdlog from Debian 12's, and OpenSSL from Debian 13's (3.5, the first OpenSSL with ML-KEM and
# the hybrid key exchange X25519MLKEM768), which curl and the launcher link. The headers of asio
# and nlohmann-json come from their installed -dev packages.
#
# The result is a prefix outside the checkout, one per key:
#
#   ${ZORVANEL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvanel-mingw}/<key>
#
# where the key is a digest of the source package versions, this script, the files in
# cmake/toolchains (the toolchain and the configure answers) and the versions of the cross
# compiler's packages, followed by the OpenSSL version built ("-openssl-3.5.7"). A run that
# finds the prefix of its key reuses it at once. Its path is the last line of stdout
# (everything else goes to stderr):
#
#   prefix=$(scripts/windows-deps.sh)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DZORVANEL_MINGW_PREFIX="$prefix" ...
#
# The source packages come through apt-get from the archive of this machine's apt source (its
# Debian entries, read as deb-src; for OpenSSL the same entries with Debian 13's suites) with
# apt states of their own in the cache folder: the system's apt setup is not touched and no
# root is needed, and apt checks every file against the archive's signed index. The versions
# are the newest the archive serves (an index may name a version that cannot be downloaded yet:
# then the next older one) when the index is first read; --refresh reads it again. Each
# library's build is logged in the work folder ($cache/work/<key>/logs); a build is made in
# <key>.tmp and only a complete one is moved to <key>.
#
#   windows-deps.sh [--refresh] [-j JOBS]      JOBS: parallel compile jobs (default: nproc)
#
# Takes about 30 minutes on two cores, once.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$here/scripts/windows-deps.sh"
toolchain="$here/cmake/toolchains/mingw-w64-x86_64.cmake"
# The answers of the configure checks of libarchive and curl for this target (see their headers).
checks="$here/cmake/toolchains/mingw-w64-x86_64"
cache="${ZORVANEL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorvanel-mingw}"
work="$cache/work"
jobs="$(nproc)"
refresh=0

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --refresh) refresh=1 ;;
    -j) [ $# -ge 2 ] || die "-j needs a number"; jobs="$2"; shift ;;
    -j*) jobs="${1#-j}" ;;
    *) echo "usage: windows-deps.sh [--refresh] [-j JOBS]" >&2; exit 2 ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "-j needs a positive number, not '$jobs'"

# The source packages, by Debian's source names, and those of them taken from Debian 13's
# suites instead of this machine's (with the oldest version each must have).
sources=(zlib xz-utils brotli libpng1.6 libarchive fmtlib spdlog openssl curl)
newer_suite=trixie
declare -A from_newer=([openssl]=3.5)

# Everything besides the sources that changes what gets built.
recipe="$(
  cat "$self" "$here"/cmake/toolchains/*.cmake | sha256sum | cut -d' ' -f1
  dpkg-query -W -f='${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 cmake libasio-dev nlohmann-json3-dev 2>&1
)" || die "missing build packages (run scripts/install-deps.sh): $(grep -i 'no packages' <<<"$recipe" | tr '\n' ' ')"
key_of_versions() {
  local digest openssl
  digest="$({ echo "$recipe"; cat "$work/versions"; } | sha256sum | cut -c1-16)"
  # The upstream version: no epoch, no Debian revision.
  openssl="$(awk '$1 == "openssl" { v = $2; sub(/^[0-9]+:/, "", v); sub(/-[^-]*$/, "", v); print v }' "$work/versions")"
  echo "$digest-openssl-${openssl:-none}"
}

reuse() {
  say "reusing $1 ($(awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2}' "$work/versions"))"
  echo "$1"
  exit 0
}

# A prefix is there only once complete, so finding it is enough.
if [ "$refresh" = 0 ] && [ -f "$work/versions" ]; then
  key="$(key_of_versions)"
  [ -f "$cache/$key/zorvanel-deps.txt" ] && reuse "$cache/$key"
fi

mkdir -p "$work"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another run to finish (it holds $cache/.lock)"
  flock 9
fi

# --- the source packages ---------------------------------------------------------------------------
# Two apt states: this machine's suites, and the same entries with Debian 13's.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$codename" ] || die "/etc/os-release names no release codename"
dl="$work/dl"
mkdir -p "$dl"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  # deb822: every stanza of Debian's archive, as source entries.
  system_sources=/etc/apt/sources.list.d/debian.sources
  as_sources() { sed -E -e 's/^Types:.*/Types: deb-src/' -e "/^Suites:/ s/\\b$codename\\b/$1/g" "$system_sources"; }
elif [ -f /etc/apt/sources.list ]; then
  system_sources=/etc/apt/sources.list
  as_sources() { sed -nE "s/^[[:space:]]*deb([[:space:]])/deb-src\\1/; T; s/\\b$codename\\b/$1/g; p" "$system_sources"; }
else
  die "no apt source for Debian's archive (/etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list)"
fi
# Sets up the apt state in $1 for the suites of $2; its options go to the array named $3.
apt_state() {
  local dir="$1" suite="$2" file
  local -n opts="$3"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/sources.list.d"
  file="$dir/$(basename "$system_sources")"
  as_sources "$suite" >"$file"
  opts=(-q -o "Dir::Etc::SourceList=$file" -o "Dir::Etc::SourceParts=$dir/sources.list.d"
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache")
  # As root apt downloads as the user _apt, who may not enter this folder (e.g. in /root).
  [ "$(id -u)" != 0 ] || opts+=(-o APT::Sandbox::User=root)
}
apt_state "$work/apt" "$codename" own_apt
apt_state "$work/apt-$newer_suite" "$newer_suite" newer_apt
apt_log="$work/apt.log"
# apt-get or apt-cache ($2) in the apt state that package $1 comes from.
apt_for() {
  local pkg="$1" tool="$2"
  shift 2
  if [ -n "${from_newer[$pkg]:-}" ]; then "$tool" "${newer_apt[@]}" "$@"; else "$tool" "${own_apt[@]}" "$@"; fi
}

# The newest version of each source package that the archive actually serves (and that is
# new enough, for those from Debian 13), into versions.
resolve_versions() {
  local pkg v o chosen placed
  local -a order sorted
  say "reading the source index of $(grep -v '^[[:space:]]*#' "$system_sources" | grep -oE '[a-z+]+://[^[:space:]]+' | sort -u | paste -sd' ' -) ($codename; $newer_suite for ${!from_newer[*]})"
  : >"$apt_log"
  { apt-get "${own_apt[@]}" update && apt-get "${newer_apt[@]}" update; } >>"$apt_log" 2>&1 ||
    { tail -n 20 "$apt_log" >&2; die "apt-get update failed (see $apt_log)"; }
  local -A versions=()
  while read -r pkg v; do
    versions[$pkg]+="$v "
  done < <(for pkg in "${sources[@]}"; do apt_for "$pkg" apt-cache showsrc --only-source "$pkg"; done 2>>"$apt_log" |
    awk '/^Package: / {p = $2} /^Version: / {print p, $2}' | sort -u)
  : >"$work/versions.new"
  for pkg in "${sources[@]}"; do
    chosen=""
    # Newest first, by Debian's ordering.
    order=()
    for v in ${versions[$pkg]:-}; do
      if [ -n "${from_newer[$pkg]:-}" ] && dpkg --compare-versions "$v" lt "${from_newer[$pkg]}"; then continue; fi
      sorted=()
      placed=0
      for o in "${order[@]}"; do
        if [ "$placed" = 0 ] && dpkg --compare-versions "$v" gt "$o"; then sorted+=("$v"); placed=1; fi
        sorted+=("$o")
      done
      [ "$placed" = 1 ] || sorted+=("$v")
      order=("${sorted[@]}")
    done
    for v in "${order[@]}"; do
      if (cd "$dl" && apt_for "$pkg" apt-get source -d --only-source "$pkg=$v") >>"$apt_log" 2>&1; then
        chosen="$v"
        break
      fi
      say "$pkg $v is in the index but not downloadable here; trying the next older version"
    done
    if [ -z "$chosen" ] && [ -n "${from_newer[$pkg]:-}" ]; then
      die "no version ${from_newer[$pkg]} or later of the source package $pkg could be downloaded from $newer_suite (see $apt_log)"
    fi
    [ -n "$chosen" ] || die "no version of the source package $pkg could be downloaded (see $apt_log)"
    echo "$pkg $chosen" >>"$work/versions.new"
  done
  mv "$work/versions.new" "$work/versions"
}

# The recorded versions' files (present ones are only checked).
fetch_sources() {
  local pkg v
  while read -r pkg v; do
    (cd "$dl" && apt_for "$pkg" apt-get source -d --only-source "$pkg=$v") >>"$apt_log" 2>&1 || return 1
  done <"$work/versions"
}

if [ "$refresh" = 1 ] || [ ! -f "$work/versions" ]; then
  resolve_versions
elif ! fetch_sources; then
  say "the recorded source versions are no longer all downloadable; reading the index again"
  resolve_versions
fi
key="$(key_of_versions)"
final="$cache/$key"
[ -f "$final/zorvanel-deps.txt" ] && reuse "$final"
fetch_sources || die "could not download the source packages (see $apt_log)"
declare -A ver=()
while read -r pkg v; do ver[$pkg]="$v"; done <"$work/versions"

# --- the build --------------------------------------------------------------------------------------
# Under the lock no other run is building: unfinished builds are left-overs.
rm -rf "$cache"/*.tmp
stage="$cache/$key.tmp"
bw="$work/$key"
rm -rf "$bw"
mkdir -p "$stage/lib/pkgconfig" "$stage/include" "$bw/src" "$bw/build" "$bw/logs"
say "building into $final with $jobs jobs (logs: $bw/logs)"
started=$SECONDS

# Unpacks a source package (Debian's patches applied) into $bw/src/<pkg>; sets src.
unpack() {
  local v="${ver[$1]}"
  src="$bw/src/$1"
  dpkg-source --no-copy -x "$dl/${1}_${v#*:}.dsc" "$src"
}

# Configures a CMake project for the target into $bw/build/<name> (sets b); the prefix's
# libraries are found through the toolchain. No configure check runs a target program.
cmake_configure() {
  local name="$1" dir="$2" t0=$SECONDS
  shift 2
  b="$bw/build/$name"
  cmake -S "$dir" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZORVANEL_MINGW_PREFIX="$stage" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  echo "== configured in $((SECONDS - t0)) s"
}
ninja_build() { cmake --build "$b" -j "$jobs" "$@"; }

build_zlib() {
  unpack zlib
  cmake_configure zlib "$src"
  ninja_build --target zlibstatic
  # Only the static library, under the name every consumer links (-lz).
  install -m 644 "$b/libzlibstatic.a" "$stage/lib/libz.a"
  install -m 644 "$src/zlib.h" "$b/zconf.h" "$stage/include/"
  install -m 644 "$b/zlib.pc" "$stage/lib/pkgconfig/"
}

build_xz_utils() {
  unpack xz-utils
  cmake_configure xz "$src"
  ninja_build --target liblzma
  install -m 644 "$b/liblzma.a" "$stage/lib/"
  cp -r "$src/src/liblzma/api/lzma.h" "$src/src/liblzma/api/lzma" "$stage/include/"
  local version
  version="$(sed -n 's/^#define LZMA_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\).*/\2/p' "$src/src/liblzma/api/lzma/version.h" | paste -sd. -)"
  # xz's CMake build writes no pkg-config file; this is what its autotools build installs.
  cat >"$stage/lib/pkgconfig/liblzma.pc" <<EOF
prefix=$stage
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: liblzma
Description: General purpose data compression library
URL: https://tukaani.org/xz/
Version: $version
Cflags: -I\${includedir} -DLZMA_API_STATIC
Libs: -L\${libdir} -llzma
EOF
}

build_brotli() {
  unpack brotli
  cmake_configure brotli "$src" -DBROTLI_DISABLE_TESTS=ON
  ninja_build --target brotlicommon-static brotlidec-static brotlienc-static
  local lib
  for lib in common dec enc; do
    install -m 644 "$b/libbrotli$lib-static.a" "$stage/lib/libbrotli$lib.a"
    install -m 644 "$b/libbrotli$lib.pc" "$stage/lib/pkgconfig/"
  done
  cp -r "$src/c/include/brotli" "$stage/include/"
}

build_libpng1_6() {
  unpack libpng1.6
  cmake_configure libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON
  ninja_build
  cmake --install "$b"
}

build_libarchive() {
  unpack libarchive
  # zlib and liblzma only (the digests some formats carry come from Windows's CryptoAPI). The
  # check whether zlib needs ZLIB_WINAPI would run a program: it does not (zlib is built above).
  cmake_configure libarchive "$src" -C "$checks-libarchive-checks.cmake" -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_CNG=OFF \
    -DPOSIX_REGEX_LIB=NONE -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF -DENABLE_TAR=OFF \
    -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT=
  ninja_build --target archive_static
  install -m 644 "$b/libarchive/libarchive_static.a" "$stage/lib/libarchive.a"
  install -m 644 "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$stage/include/"
  install -m 644 "$b/build/pkgconfig/libarchive.pc" "$stage/lib/pkgconfig/"
}

build_fmtlib() {
  unpack fmtlib
  cmake_configure fmt "$src" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_FUZZ=OFF -DFMT_INSTALL=ON
  ninja_build
  cmake --install "$b"
}

build_spdlog() {
  unpack spdlog
  # On the fmt built above, as Debian's is (the launcher builds with SPDLOG_FMT_EXTERNAL).
  cmake_configure spdlog "$src" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF \
    -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF -DSPDLOG_INSTALL=ON
  ninja_build
  cmake --install "$b"
}

build_openssl() {
  unpack openssl
  b="$bw/build/openssl"
  mkdir -p "$b"
  cd "$b"
  # Debian's choice of features (debian/rules) at Debian's -O2, static, without tests, programs,
  # documentation or loadable modules, and without what neither TLS nor the launcher uses: the
  # ciphers and digests of other national or historic standards and the legacy provider,
  # engines, DTLS and QUIC, SRP, time stamps and CMP, the post-quantum signatures (ML-DSA,
  # SLH-DSA: no certificate the launcher checks uses them) and Argon2. ML-KEM stays: it is the
  # key exchange of X25519MLKEM768. The prefix is OpenSSL's own default on Windows: the
  # configuration file and the engine and module folders it names are under Program Files,
  # which only administrators can write. Its libraries, headers and .pc files go to the stage.
  local t0=$SECONDS
  CC=gcc-posix "$src/Configure" mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="C:/Program Files/OpenSSL" --libdir=lib no-shared no-module no-tests no-apps no-docs \
    no-makedepend no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 enable-cms \
    no-capieng no-rdrand enable-ec_nistp_64_gcc_128 \
    no-aria no-bf no-camellia no-cast no-md4 no-rc2 no-rc4 no-rmd160 no-seed no-sm2 no-sm3 no-sm4 \
    no-whirlpool no-gost no-legacy no-engine no-dtls no-quic no-srtp no-srp no-ts no-cmp \
    no-ml-dsa no-slh-dsa no-argon2 -O2
  echo "== configured in $((SECONDS - t0)) s"
  make -j "$jobs" build_generated
  make -j "$jobs" libcrypto.a libssl.a exporters/libcrypto.pc exporters/libssl.pc exporters/openssl.pc
  mkdir -p "$stage/include/openssl"
  install -m 644 "$src"/include/openssl/*.h "$b"/include/openssl/*.h "$stage/include/openssl/"
  install -m 644 libcrypto.a libssl.a "$stage/lib/"
  # The .pc files for an installed OpenSSL (those at the top of the build tree name the tree),
  # without the engine and module folders, which a static build has none of.
  local pc
  for pc in libcrypto libssl openssl; do
    sed -e "s|^prefix=.*|prefix=$stage|" -e '/^\(enginesdir\|modulesdir\)=/d' "exporters/$pc.pc" \
      >"$stage/lib/pkgconfig/$pc.pc"
  done
}

build_curl() {
  unpack curl
  # HTTP and HTTPS only, on the OpenSSL, zlib and brotli above; no CA bundle is compiled in (the
  # caller names its CA file or asks for the system's store). The brotli libraries are named in
  # the order a static link needs (curl's own search lists them the other way round).
  cmake_configure curl "$src" -C "$checks-curl-checks.cmake" -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DCURL_BROTLI=ON -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DBROTLI_INCLUDE_DIR="$stage/include" -DBROTLICOMMON_LIBRARY="$stage/lib/libbrotlicommon.a" \
    -DBROTLIDEC_LIBRARY="$stage/lib/libbrotlidec.a;$stage/lib/libbrotlicommon.a"
  ninja_build
  cmake --install "$b"
  # The static library needs CURL_STATICLIB (the CMake package says so; the .pc file did not).
  sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DCURL_STATICLIB|' "$stage/lib/pkgconfig/libcurl.pc"
}

# Builds one package into the stage, its output in logs/<pkg>.log; on failure names it, shows
# the end of the log and exits. (Never call it as a condition: errexit would not stop the steps.)
build() {
  local pkg="$1" log="$bw/logs/$1.log" rc TIMEFORMAT="%0R s (processor time %0U s + %0S s)"
  set +e
  { time { (set -e; "build_${pkg//[-.]/_}") </dev/null >"$log" 2>&1; }; } 2>"$log.time"
  rc=$?
  set -e
  if [ "$rc" != 0 ]; then
    say "$pkg ${ver[$pkg]} failed; the end of $log:"
    tail -n 40 "$log" | sed 's/^/  /' >&2
    exit 1
  fi
  say "$pkg ${ver[$pkg]} built in $(cat "$log.time")"
}

# zlib, then two lanes: OpenSSL (the longest) and curl on it beside the others, so that either
# lane's single-threaded steps (configuring, unpacking, archiving) leave no core idle. Each lane
# runs in its own process group so that an interrupted run can end it whole.
lanes=()
stop_lanes() {
  local p
  for p in "${lanes[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
}
trap stop_lanes EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
build zlib
set -m
(
  build brotli
  build openssl
  build curl
) &
lanes+=($!)
(
  build xz-utils
  build libpng1.6
  build libarchive
  build fmtlib
  build spdlog
) &
lanes+=($!)
set +m
failed=0
for p in "${lanes[@]}"; do wait "$p" || failed=1; done
lanes=()
[ "$failed" = 0 ] || die "stopped; nothing was kept"

# Header-only libraries, from the installed -dev packages.
cp -r /usr/include/asio /usr/include/asio.hpp /usr/include/nlohmann "$stage/include/"
mkdir -p "$stage/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"

# --- the finished prefix ----------------------------------------------------------------------------
# Programs, manuals and scripts for the build machine are no part of it.
rm -rf "$stage/bin" "$stage/share/man" "$stage/share/doc"
# Everything is static: what the libraries' own dependencies (.private) are, a consumer links too.
# In the link flags, the prefix's libraries by name (each once, at its last place, as a static
# link needs), then the system's; those the compiler links anyway are left out.
for pc in "$stage"/lib/pkgconfig/*.pc; do
  [ -L "$pc" ] && continue
  awk '
    function field(line) { sub(/^[^:]*:[ \t]*/, "", line); return line }
    /^Libs\.private:/     { libs = libs " " field($0); next }
    /^Cflags\.private:/   { cflags = cflags " " field($0); next }
    /^Requires\.private:/ { r = field($0); if (r != "") requires = requires (requires == "" ? "" : ", ") r; next }
    { line[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        l = line[i]
        if (l ~ /^Libs:/) l = l libs
        else if (l ~ /^Cflags:/) l = l cflags
        else if (l ~ /^Requires:/) { if (requires != "") l = l (field(l) == "" ? " " : ", ") requires; requires_done = 1 }
        print l
      }
      if (!requires_done && requires != "") print "Requires: " requires
    }' "$pc" >"$pc.new"
  PREFIX="$stage" perl -ni -e '
    if (/^Libs:\s*(.*)$/) {
      my (@dirs, @own, @system, %seen);
      my %implicit = map { $_ => 1 } qw(mingw32 gcc gcc_eh moldname mingwex msvcrt kernel32 pthread advapi32 shell32 user32);
      for (split " ", $1) {
        s{^\Q$ENV{PREFIX}\E/lib/lib([^/]+)\.a$}{-l$1};
        if (/^-L/) { push @dirs, $_ unless $seen{$_}++ }
        elsif (/^-l(.+)$/ && -e "$ENV{PREFIX}/lib/lib$1.a") { my $l = $_; @own = ((grep { $_ ne $l } @own), $l) }
        elsif (!(/^-l(.+)$/ && $implicit{$1})) { push @system, $_ unless $seen{$_}++ }
      }
      $_ = join(" ", "Libs:", @dirs, @own, @system) . "\n";
    }
    print' "$pc.new"
  mv "$pc.new" "$pc"
done
# The stage's paths become the final ones.
grep -rlIF "$stage" "$stage" | while read -r f; do
  FROM="$stage" TO="$final" perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' "$f"
done
{
  echo "# Libraries for x86_64-w64-mingw32 built by scripts/windows-deps.sh on $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "# from Debian's source packages:"
  cat "$work/versions"
  echo "# recipe:"
  echo "$recipe"
} >"$stage/zorvanel-deps.txt"
mv "$stage" "$final"
rm -rf "$bw/src" "$bw/build"
trap - EXIT
say "built in $((SECONDS - started)) s: $final"
echo "$final"
