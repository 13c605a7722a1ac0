#!/usr/bin/env bash
# Runs the benchmarks of bench/, each alternating the launcher with its baseline round by
# round, and prints one table of their figures at the end (min and median of both sides,
# the min and median of the per-round ratios; below 1 the launcher is better), with the
# machine's load; then the goals a benchmark sets (the tunnel's download and upload, each
# at most 1.0 of stunnel's; the log panel in Chromium at most 1.2 of the floor of a
# following view; the launcher's UI process at most twice a plain WebKitGTK window's), each
# met or missed, a missed one with its floor beside it.
#
#   bench.sh [--rounds N]   a Release build of its own in build-release/ (or $BENCH_BUILD_DIR),
#                           full sizes, N rounds each (default 5)
#   bench.sh --small        what CI runs: the benchmarks of the test build in ${BUILD_DIR:-build},
#                           one short round each at a small size; it checks that each one ran
#                           and printed its ratio line, and judges no time
#
# The log panel's figures come from bench/log_panel/run.sh and chromium.sh when they exist.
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
# The log panel's programs (bench/log_panel) are built with them; its scripts build nothing.
targets=("${benches[@]/#/bench_}")
[ ! -f "$here/bench/log_panel/run.sh" ] || targets+=(bench_log_panel_app bench_log_panel_plain_window)
[ ! -f "$here/bench/log_panel/chromium.sh" ] || targets+=(bench_log_panel_pipe_shell)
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

# The log panel's two benchmarks (bench/log_panel): in WebKitGTK, whose last line is
# "ms per frame: X", and in Chromium, whose last line is its ratio.
panel_run() { # name script figure last-line-pattern
  local name="$1" script="$here/bench/log_panel/$2" figure="$3" pattern="$4"
  echo "== $name"
  if [ ! -f "$script" ]; then
    echo "$figure|not built||||||||" >>"$rows"
    return
  fi
  local log="$logs/$name.log"
  if BUILD_DIR="$build" bash "$script" "${args[@]}" 2>&1 | tee "$log" && tail -n 1 "$log" | grep -Eq "$pattern"; then
    sed -n 's/^table: //p' "$log" >>"$rows"
    sed -n 's/^goal: //p' "$log" >>"$goals"
  else
    echo "bench: $name failed or printed no last line of its figure" >&2
    echo "$figure|failed||||||||" >>"$rows"
    status=1
  fi
}
panel_run log_panel run.sh "log panel in WebKitGTK" '^ms per frame: [0-9.]+$'
panel_run log_panel_chromium chromium.sh "log panel in Chromium" '^ratio ours/baseline: [0-9.]+$'

echo
echo "== figures (ours = the launcher; ratio = ours/baseline of each round, its min and median;"
echo "   below 1: ours is better; load = the load average, 1/5/15 minutes, when the figure was measured)"
awk -F'|' '
  BEGIN { fmt = "%-78s %-12s %9s %9s %9s %9s %9s %9s  %s\n"
          printf fmt, "figure", "unit", "ours min", "ours med", "base min", "base med", "ratio min", "ratio med", "load" }
  { printf fmt, $1, $2, $3, $4, $5, $6, $7, $8, $9 }' "$rows"
if [ -s "$goals" ]; then
  echo
  echo "== goals (ratio = the median of the per-round ratios ours/baseline, the log panel's baseline"
  echo "   being its floor; where the tunnel misses one, its floor is stunnel4 against a second stunnel4,"
  echo "   measured in the same run)"
  awk -F'|' '{ printf "%-84s %-11s ratio %6s  %s  (load %s)\n", $1, $2, $3, $4, $5 }' "$goals"
fi
echo "load at the end: $(cut -d" " -f1-3 /proc/loadavg)"
[ "$small" = 0 ] || echo "(--small: one short round each; these times say nothing)"
exit $status
