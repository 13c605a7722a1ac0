#!/usr/bin/env bash
# Runs the benchmarks of bench/, each alternating the launcher with its baseline round by
# round, and prints one table of their figures at the end (min and median of both sides,
# the min and median of the per-round ratios; below 1 the launcher is better), with the
# machine's load; then the goals a benchmark sets (the tunnel's download and upload, each
# at most 1.0 of stunnel's), each met or missed, a missed one with its floor beside it.
#
#   bench.sh [--rounds N]   a Release build of its own in build-release/ (or $BENCH_BUILD_DIR),
#                           full sizes, N rounds each (default 5)
#   bench.sh --small        what CI runs: the benchmarks of the test build in ${BUILD_DIR:-build},
#                           one short round each at a small size; it checks that each one ran
#                           and printed its ratio line, and judges no time
#
# The log panel's figure comes from bench/log_panel/run.sh when that exists.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

small=0
rounds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --small) small=1 ;;
    --rounds)
      [ $# -ge 2 ] || { echo "bench: --rounds wants a number" >&2; exit 2; }
      rounds=(--rounds "$2")
      shift
      ;;
    *) echo "usage: bench.sh [--small] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done

benches=(sync_download sync_noop download assets tunnel window)
if [ "$small" = 1 ]; then
  build="${BUILD_DIR:-$here/build}"
  args=(--small "${rounds[@]}")
  config=()
else
  build="${BENCH_BUILD_DIR:-$here/build-release}"
  args=("${rounds[@]}")
  # The tunnel's benchmark stands on the test kit, which comes with the tests.
  config=(-DCMAKE_BUILD_TYPE=Release -DZORVANEL_BUILD_TESTS=ON -DZORVANEL_BUILD_BENCH=ON)
fi
if [ ! -f "$build/build.ninja" ] || [ "${#config[@]}" -gt 0 ]; then
  cmake -S "$here" -B "$build" -G Ninja "${config[@]}" >/dev/null
fi
# The log panel's application (bench/log_panel) is built with them; run.sh builds nothing.
targets=("${benches[@]/#/bench_}")
[ ! -f "$here/bench/log_panel/run.sh" ] || targets+=(bench_log_panel_app)
cmake --build "$build" --target "${targets[@]}"

logs="$(mktemp -d "${TMPDIR:-/tmp}/zorvanel-bench-logs-XXXXXX")"
trap 'rm -rf "$logs"' EXIT
rows="$logs/rows"
goals="$logs/goals"
: >"$rows"
: >"$goals"
status=0
for name in "${benches[@]}"; do
  echo "== $name"
  log="$logs/$name.log"
  if "$build/bench/bench_$name" "${args[@]}" 2>&1 | tee "$log" && tail -n 1 "$log" | grep -Eq '^ratio ours/baseline: [0-9.]+$'; then
    sed -n 's/^table: //p' "$log" >>"$rows"
    sed -n 's/^goal: //p' "$log" >>"$goals"
  else
    echo "bench: $name failed or printed no ratio line" >&2
    echo "$name|failed||||||||" >>"$rows"
    status=1
  fi
done

echo "== log_panel"
panel_lines="100,000"
[ "$small" = 1 ] && panel_lines="5,000"
panel_figure="log panel, $panel_lines lines in bursts of 1,000"
panel="$here/bench/log_panel/run.sh"
if [ -f "$panel" ]; then
  log="$logs/log_panel.log"
  if BUILD_DIR="$build" bash "$panel" "${args[@]}" 2>&1 | tee "$log" &&
    frame="$(tail -n 1 "$log" | sed -n 's/^ms per frame: \([0-9.]*\)$/\1/p')" && [ -n "$frame" ]; then
    sed -n 's/^table: //p' "$log" >>"$rows"
  else
    echo "bench: the log panel's benchmark failed or printed no 'ms per frame' line" >&2
    echo "$panel_figure|failed||||||||" >>"$rows"
    status=1
  fi
else
  echo "$panel_figure|not built||||||||" >>"$rows"
fi

echo
echo "== figures (ours = the launcher; ratio = ours/baseline of each round, its min and median;"
echo "   below 1: ours is better; load = the load average, 1/5/15 minutes, when the figure was measured)"
awk -F'|' '
  BEGIN { fmt = "%-78s %-12s %9s %9s %9s %9s %9s %9s  %s\n"
          printf fmt, "figure", "unit", "ours min", "ours med", "base min", "base med", "ratio min", "ratio med", "load" }
  { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9 }' "$rows"
if [ -s "$goals" ]; then
  echo
  echo "== goals (ratio = the median of the per-round ratios ours/baseline; where a goal is missed,"
  echo "   the floor beside it is stunnel4 against a second stunnel4, measured in the same run)"
  awk -F'|' '{ printf "%-58s %-11s ratio %6s  %s  (load %s)\n", $1, $2, $3, $4, $5 }' "$goals"
fi
echo "load at the end: $(cut -d" " -f1-3 /proc/loadavg)"
[ "$small" = 0 ] || echo "(--small: one short round each; these times say nothing)"
exit $status
