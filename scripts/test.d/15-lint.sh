#!/usr/bin/env bash
# The lint: clang-tidy 14 with the checks of .clang-tidy over every source of src/ in the
# build's compile_commands.json ($BUILD_DIR, default build/), on all cores (LINT_JOBS to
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

# The translation units of src/ (this platform's: the Windows forms are not in a Linux
# build), largest first so that the last one to finish is a short one.
mapfile -t sources < <(sed -nE 's|^[[:space:]]*"file": "('"$here"'/src/[^"]*)",?$|\1|p' "$database" | sort -u |
  xargs -r stat -c '%s %n' | sort -rn | awk '{print $2}')
if [ "${#sources[@]}" = 0 ]; then
  echo "lint: $database names no source of $here/src" >&2
  exit 1
fi

# The build is g++'s: clang is told to ignore the warning options it does not know, and
# that libstdc++'s <coroutine> serves Asio's coroutines (Asio expects libc++ from clang).
# Each source's report goes to its own file in $reports; a source whose check failed
# leaves its name in its .failed file.
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
echo "lint: clang-tidy over ${#sources[@]} sources of src/ on $jobs cores"
started=$SECONDS
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$jobs" sh -c '
  report="$2/$(printf "%s" "$3" | tr / _)"
  "$0" -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-DASIO_HAS_CO_AWAIT=1 --extra-arg=-DASIO_HAS_STD_COROUTINE=1 "$3" >"$report" 2>&1 ||
    printf "%s\n" "$3" >"$report.failed"
  exit 0' "$tidy" "$build" "$reports"
echo "lint: clang-tidy took $((SECONDS - started)) s"

tidy_status=0
mapfile -t failed < <(cat "$reports"/*.failed 2>/dev/null | sort)
if [ "${#failed[@]}" = 0 ]; then
  echo "lint: clang-tidy found nothing"
else
  tidy_status=1
  # A finding reads "FILE:LINE:COLUMN: error: TEXT [CHECK,-warnings-as-errors]"; one in a
  # header is reported by every source that includes it, and listed once here.
  mapfile -t findings < <(cat "$reports"/* | sed -nE \
    's#^([^ :]+):([0-9]+):[0-9]+: (warning|error): (.*) \[([a-z0-9.-]+)(,-warnings-as-errors)?\]$#\1:\2: \5: \4#p' |
    sed "s|^$here/||" | sort -u)
  for f in "${failed[@]}"; do
    echo "lint: clang-tidy's report on ${f#"$here"/}:" >&2
    sed 's/^/  /' "$reports/$(printf '%s' "$f" | tr / _)" >&2
  done
  if [ "${#findings[@]}" != 0 ]; then
    printf 'lint: %s\n' "${findings[@]}" >&2
    echo "lint: clang-tidy failed: ${#findings[@]} findings (file:line: check: text above)" >&2
  fi
  echo "lint: clang-tidy failed on ${#failed[@]} of ${#sources[@]} sources (their reports above)" >&2
fi

# Each file whose layout differs is a finding.
format_status=0
if ! "$here/scripts/format.sh" --check >&2; then
  echo "lint: the layout differs from .clang-format (scripts/format.sh lays the files out)" >&2
  format_status=1
fi

echo "counts: passed $((${#sources[@]} - ${#failed[@]})), failed $((${#failed[@]} + format_status))"
[ "$tidy_status" = 0 ] && [ "$format_status" = 0 ]
