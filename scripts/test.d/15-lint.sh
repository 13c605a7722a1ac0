#!/usr/bin/env bash
# The lint: clang-tidy 14 with the checks of .clang-tidy over every source of src/ in the
# build's compile_commands.json ($BUILD_DIR, default build/), on all cores (LINT_JOBS to
# change it); any warning fails, naming the file. Then the layout of .clang-format over the
# C++ sources of src/, tests/, bench/, fuzz/ and tools/ with clang-format 14: the files that
# differ are counted (and, once the check is strict, fail). scripts/install-deps.sh installs
# both tools.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="${LINT_JOBS:-$(nproc)}"
tidy="${CLANG_TIDY:-clang-tidy-14}"
format="${CLANG_FORMAT:-clang-format-14}"

# 1 once the tree is formatted: a file that differs from .clang-format then fails the lint.
format_strict=0

# Sources clang-tidy leaves out for now (a file, or a folder ending in /), relative to the
# checkout: their downloads are being rewritten. Empty the list once that has landed.
tidy_skipped=(
  src/base/http.cpp
  src/sync/
  src/launch/download.cpp
  src/launch/neoforge.cpp
  src/updater/install.cpp
)

for tool in "$tidy" "$format"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "lint: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "lint: no $database; build first (scripts/build.sh)" >&2
  exit 1
fi

skipped() {
  local file="${1#"$here"/}" s
  for s in "${tidy_skipped[@]}"; do
    case "$s" in
      */) [[ "$file" == "$s"* ]] && return 0 ;;
      *) [ "$file" = "$s" ] && return 0 ;;
    esac
  done
  return 1
}

# The translation units of src/ (this platform's: the Windows forms are not in a Linux build).
sources=()
while read -r file; do
  if [[ "$file" == "$here/src/"* ]] && ! skipped "$file"; then sources+=("$file"); fi
done < <(sed -nE 's|^[[:space:]]*"file": "([^"]*)",?$|\1|p' "$database" | sort -u)
if [ "${#sources[@]}" = 0 ]; then
  echo "lint: $database names no source of $here/src" >&2
  exit 1
fi

# The build is g++'s: clang is told to ignore the warning options it does not know, and
# that libstdc++'s <coroutine> serves Asio's coroutines (Asio expects libc++ from clang).
# A file's report is printed whole once it has been checked; a file clang cannot compile
# fails as well.
echo "lint: clang-tidy over ${#sources[@]} sources of src/ on $jobs cores (${#tidy_skipped[@]} entries skipped)"
tidy_status=0
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$jobs" sh -c '
  if ! out="$("$0" -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option \
      --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1 "$2" 2>&1)"; then
    printf "lint: %s\n%s\n" "$2" "$out" >&2
    exit 1
  fi' "$tidy" "$build" || tidy_status=1
if [ "$tidy_status" = 0 ]; then
  echo "lint: clang-tidy found nothing"
else
  echo "lint: clang-tidy failed (the files above)" >&2
fi

cd "$here"
"$format" --dump-config >/dev/null
mapfile -d '' formatted < <(find src tests bench fuzz tools -name node_modules -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' \) -type f -print0 | sort -z)
mapfile -t differing < <(printf '%s\0' "${formatted[@]}" | xargs -0 -n 16 -P "$jobs" sh -c '
  for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$format" | sort)
format_status=0
if [ "${#differing[@]}" = 0 ]; then
  echo "lint: all ${#formatted[@]} C++ files follow .clang-format"
elif [ "$format_strict" = 1 ]; then
  printf 'lint: differs from .clang-format: %s\n' "${differing[@]}" >&2
  echo "lint: ${#differing[@]} of ${#formatted[@]} C++ files differ from .clang-format ($format -i FILE)" >&2
  format_status=1
else
  echo "lint: ${#differing[@]} of ${#formatted[@]} C++ files differ from .clang-format (reported only)"
fi

[ "$tidy_status" = 0 ] && [ "$format_status" = 0 ]
