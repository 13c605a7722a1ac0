#!/usr/bin/env bash
# The lint: clang-tidy 14 with the checks of .clang-tidy over every source of src/ in the
# build's compile_commands.json ($BUILD_DIR, default build/), and over the sources of the
# Windows build's that the Linux build does not compile or compiles otherwise (see
# windows-compile-database.bash, which also makes that database), on all cores (LINT_JOBS to
# change it). Any finding fails, each named by file, line and check; so does a source that
# clang cannot compile. Then the layout: each C++ file that differs from .clang-format is a
# finding too (scripts/format.sh --check names it; scripts/format.sh lays it out).
# scripts/install-deps.sh installs both tools.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="${LINT_JOBS:-$(nproc)}"
tidy="${CLANG_TIDY:-clang-tidy-14}"

if ! command -v "$tidy" >/dev/null 2>&1; then
  echo "lint: $tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "lint: no $database; build first (scripts/build.sh)" >&2
  exit 1
fi

# The translation units of src/ (this platform's), largest first so that the last one to
# finish is a short one.
largest_first() { xargs -r stat -c '%s %n' | sort -rn | awk '{print $2}'; }
mapfile -t sources < <(sed -nE 's|^[[:space:]]*"file": "('"$here"'/src/[^"]*)",?$|\1|p' "$database" | sort -u |
  largest_first)
if [ "${#sources[@]}" = 0 ]; then
  echo "lint: $database names no source of $here/src" >&2
  exit 1
fi
# shellcheck source=windows-compile-database.bash
. "$here/scripts/test.d/windows-compile-database.bash"
windows_build="$(windows_database)" || { echo "lint: the Windows build could not be configured (above)" >&2; exit 1; }
mapfile -t windows_sources < <(windows_sources "$database" "$windows_build/compile_commands.json" | largest_first)
windows_args_text="$(windows_clang_args "$windows_build/compile_commands.json")"
mapfile -t windows_args <<<"$windows_args_text"

# The build is g++'s: clang is told to ignore the warning options it does not know, and
# that libstdc++'s <coroutine> serves Asio's coroutines (Asio expects libc++ from clang).
# Each source's report goes to its own file in REPORTS; a source whose check failed leaves
# its name in its .failed file.
# tidy_all DATABASE_FOLDER REPORTS [EXTRA_ARG...] -- SOURCE...
tidy_all() {
  local db="$1" out="$2" extra=()
  shift 2
  while [ "$1" != -- ]; do extra+=("$1") && shift; done
  shift
  mkdir -p "$out"
  # xargs puts the source last, after the extra arguments.
  printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" bash -c '
    tidy="$0" db="$1" out="$2" source="${!#}"
    shift 2
    report="$out/$(printf "%s" "$source" | tr / _)"
    "$tidy" -p "$db" --quiet --extra-arg=-Wno-unknown-warning-option \
      --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1 "${@:1:$#-1}" "$source" >"$report" 2>&1 ||
      printf "%s\n" "$source" >"$report.failed"
    exit 0' "$tidy" "$db" "$out" "${extra[@]}"
}
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
echo "lint: clang-tidy over ${#sources[@]} sources of src/ and ${#windows_sources[@]} of its Windows build on $jobs cores"
started=$SECONDS
tidy_all "$build" "$reports/linux" -- "${sources[@]}"
if [ "${#windows_sources[@]}" != 0 ]; then
  tidy_all "$windows_build" "$reports/windows" "${windows_args[@]}" -- "${windows_sources[@]}"
fi
echo "lint: clang-tidy took $((SECONDS - started)) s"

tidy_status=0
# Each failed source as "PASS SOURCE" (linux or windows).
mapfile -t failed < <(for pass in linux windows; do
  for f in "$reports/$pass"/*.failed; do
    if [ -e "$f" ]; then sed "s|^|$pass |" "$f"; fi
  done
done | sort)
checked=$((${#sources[@]} + ${#windows_sources[@]}))
if [ "${#failed[@]}" = 0 ]; then
  echo "lint: clang-tidy found nothing"
else
  tidy_status=1
  # A finding reads "FILE:LINE:COLUMN: error: TEXT [CHECK,-warnings-as-errors]"; one in a
  # header is reported by every source that includes it, and listed once here.
  mapfile -t findings < <(cat "$reports"/*/* | sed -nE \
    's#^([^ :]+):([0-9]+):[0-9]+: (warning|error): (.*) \[([a-z0-9.-]+)(,-warnings-as-errors)?\]$#\1:\2: \5: \4#p' |
    sed "s|^$here/||" | sort -u)
  for f in "${failed[@]}"; do
    pass="${f%% *}" source="${f#* }"
    echo "lint: clang-tidy's report on ${source#"$here"/} ($pass build):" >&2
    sed 's/^/  /' "$reports/$pass/$(printf '%s' "$source" | tr / _)" >&2
  done
  if [ "${#findings[@]}" != 0 ]; then
    printf 'lint: %s\n' "${findings[@]}" >&2
    echo "lint: clang-tidy failed: ${#findings[@]} findings (file:line: check: text above)" >&2
  fi
  echo "lint: clang-tidy failed on ${#failed[@]} of $checked sources (their reports above)" >&2
fi

# Each file whose layout differs is a finding.
format_status=0
if ! "$here/scripts/format.sh" --check >&2; then
  echo "lint: the layout differs from .clang-format (scripts/format.sh lays the files out)" >&2
  format_status=1
fi

echo "counts: passed $((checked - ${#failed[@]})), failed $((${#failed[@]} + format_status))"
[ "$tidy_status" = 0 ] && [ "$format_status" = 0 ]
