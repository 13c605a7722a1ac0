#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the native tests (under a virtual
# X display), then each further suite in scripts/test.d in name order. Ends with one table
# of these parts (passed and failed counts, time) and the line "N passed, N failed"; a
# failed part is named again under it with the first lines of its failure. Exits non-zero
# when anything fails. Each part's whole output is also kept in $BUILD_DIR/test-logs.
#
# A part's counts are read from its output: ctest's summary line, the Node test runner's
# pass and fail lines, and lines "counts: passed N, failed M" that a suite prints itself
# (all of them added up). A part that prints none counts as one check, passed when it
# exits 0; one that exits non-zero with no failure counted has one failure more.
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

logs="$BUILD_DIR/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
parts=() rows=() failed_parts=()
total_passed=0 total_failed=0

# The passed and failed counts a part's log holds, as "P F" (nothing when it holds none).
counts_of() {
  awk '
    /^counts: passed [0-9]+, failed [0-9]+$/ { gsub(/,/, ""); ep += $3; ef += $5; e = 1; next }
    / tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      for (i = 1; i <= NF; i++) if ($i == "out") t = $(i + 2)
      for (i = 1; i <= NF; i++) if ($i == "failed" && $(i - 1) ~ /^tests?$/) x = $(i - 2)
      cp += t - x; cf += x; c = 1; next
    }
    /^(# |ℹ )pass [0-9]+$/ { np += $3; n = 1; next }
    /^(# |ℹ )fail [0-9]+$/ { nf += $3; n = 1; next }
    # The Node lines inside ctest'"'"'s output of a failed test are counted by ctest already.
    END {
      if (c) { ep += cp; ef += cf } else if (n) { ep += np; ef += nf }
      if (e || c || n) print ep, ef
    }' "$1"
}

# The first lines of a failure in a part's log: ctest's list of failed tests, else the first
# lines that name a failure or an error, else the last lines.
failure_lines() {
  local log="$1" lines
  lines="$(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{/^[[:space:]]/p}' "$log" | head -8)"
  [ -n "$lines" ] || lines="$(grep -E -m 8 '(FAILED|FAIL\b|^not ok|[Ee]rror|: failed|failed:)' "$log" || true)"
  [ -n "$lines" ] || lines="$(tail -n 8 "$log")"
  printf '%s\n' "$lines" | cut -c1-200
}

# run_part NAME COMMAND...: runs one part with its output shown and kept, and records its row.
run_part() {
  local name="$1" log="$logs/$1.log" started=$SECONDS status=0 counts passed failed
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$log" || status=$?
  counts="$(counts_of "$log")"
  if [ -n "$counts" ]; then
    read -r passed failed <<<"$counts"
  elif [ "$status" = 0 ]; then
    passed=1 failed=0
  else
    passed=0 failed=1
  fi
  [ "$status" = 0 ] || [ "$failed" != 0 ] || failed=1
  total_passed=$((total_passed + passed)) total_failed=$((total_failed + failed))
  rows+=("$(printf '%-24s %8s %8s %7s s' "$name" "$passed" "$failed" "$((SECONDS - started))")")
  [ "$status" = 0 ] || failed_parts+=("$name")
}

# -noreset: a display left without clients resets, refusing whoever connects meanwhile.
run_part "native tests" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j "$(nproc)"

for suite in "$here"/scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  run_part "$(basename "$suite" .sh)" bash "$suite"
done

echo "== summary"
printf '%-24s %8s %8s %9s\n' part passed failed time
printf '%s\n' "${rows[@]}"
for name in "${failed_parts[@]}"; do
  echo
  echo "FAILED: $name (whole output: $logs/$name.log)"
  failure_lines "$logs/$name.log" | sed 's/^/  /'
done
echo
echo "$total_passed passed, $total_failed failed"
[ "${#failed_parts[@]}" = 0 ]
