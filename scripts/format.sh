#!/usr/bin/env bash
# Lays out the C++ sources of src/, tests/, bench/, fuzz/ and tools/ in place with the
# checkout's .clang-format (clang-format 14, which scripts/install-deps.sh installs).
#   scripts/format.sh           formats every file
#   scripts/format.sh --check   changes nothing: names each file whose layout differs and
#                               exits 1 when one does (scripts/test.d/15-lint.sh uses it)
# FORMAT_JOBS sets how many files are formatted at once (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
format="${CLANG_FORMAT:-clang-format-14}"
jobs="${FORMAT_JOBS:-$(nproc)}"
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
if ! command -v "$format" >/dev/null 2>&1; then
  echo "format: $format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cd "$here"
"$format" --dump-config >/dev/null  # a broken .clang-format fails here, not once per file

mapfile -d '' files < <(find src tests bench fuzz tools -name node_modules -prune -o \
  \( -name '*.cpp' -o -name '*.hpp' \) -type f -print0 | sort -z)
if [ "$check" = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$format" -i
  echo "format: ${#files[@]} C++ files laid out by .clang-format"
  exit 0
fi

mapfile -t differing < <(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" sh -c '
  for f; do "$0" --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$format" | sort)
if [ "${#differing[@]}" = 0 ]; then
  echo "format: all ${#files[@]} C++ files follow .clang-format"
  exit 0
fi
printf 'format: differs from .clang-format: %s\n' "${differing[@]}"
echo "format: ${#differing[@]} of ${#files[@]} C++ files differ from .clang-format (scripts/format.sh lays them out)"
exit 1
