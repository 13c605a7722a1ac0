#!/usr/bin/env bash
# The module suites (test_<module> of tests/<module>) under AddressSanitizer and
# UndefinedBehaviorSanitizer, built by clang as the fuzzers are (SANITIZE_CXX, default
# clang++; its sanitizer runtimes come with libclang-rt-14-dev, which scripts/install-deps.sh
# installs), in a build folder of their own ($BUILD_DIR/sanitize, or SANITIZE_BUILD_DIR)
# configured with -DZORVANEL_SANITIZE=ON (see CMakeLists.txt). clang builds them in half the
# time g++ takes; the coroutine temporaries that g++ 12 alone destroys twice are found by
# scripts/test.d/16-path-text.sh instead. The pages are taken as the main build made them
# ($BUILD_DIR/ui-dist) when it has. SANITIZE_TESTS picks some suites (e.g. "base sync"),
# SANITIZE_JOBS how many run at once (default: the number of cores).
#
# Each suite runs as one process under a virtual X display, as the native tests do but
# without a process per test, which under the sanitizers costs more than most tests. A
# report ends that process at once (undefined behaviour too); the test it ended in fails,
# and the suite runs again without the tests already done. Leaks are reported when a suite's
# process exits. Every report is named at the end with its suite and test, the counts are
# those of the tests, and the whole output of each suite is kept in $out/logs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BUILD_DIR:-$here/build}"
out="${SANITIZE_BUILD_DIR:-$build/sanitize}"
jobs="${SANITIZE_JOBS:-$(nproc)}"
logs="$out/logs"

# run_suite NAME: runs test_NAME until every test has run, and writes NAME.passed, NAME.failed
# (test names) and NAME.reports ("test: report line") beside its log.
run_suite() {
  local name="$1" exe="$out/tests/test_$1" base="$logs/$1" round=0 status running
  local -a done=()
  : >"$base.passed"
  : >"$base.failed"
  : >"$base.skipped"
  : >"$base.reports"
  while :; do
    round=$((round + 1))
    local filter="*"
    [ "${#done[@]}" = 0 ] || filter="-$(IFS=:; echo "${done[*]}")"
    status=0
    timeout 600 "$exe" --gtest_filter="$filter" >"$base.$round.log" 2>&1 || status=$?
    cat "$base.$round.log" >>"$base.log"
    sed -nE 's/^\[       OK \] ([^ ]+) \(.*/\1/p' "$base.$round.log" >>"$base.passed"
    sed -nE 's/^\[  FAILED  \] ([^ ]+) \(.*/\1/p' "$base.$round.log" >>"$base.failed"
    # A skipped test with the first line of its reason.
    awk -v suite="test_$name" '
      /: Skipped$/ { getline why; next }
      /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print suite " " $4 ": " why; why = "" }' "$base.$round.log" >>"$base.skipped"
    # The test a report or a time-out ended: the last one started and not finished.
    running="$(awk '
      /^\[ RUN      \] / { t = $4 }
      /^\[       OK \] |^\[  FAILED  \] |^\[  SKIPPED \] / { if ($4 == t) t = "" }
      END { print t }' "$base.$round.log")"
    awk -v suite="test_$name" -v ended="$status" '
      /^\[ RUN      \] / { t = $4 }
      /^\[       OK \] |^\[  FAILED  \] |^\[  SKIPPED \] / { if ($4 == t) t = "" }
      /ERROR: (AddressSanitizer|LeakSanitizer):|: runtime error: |^SUMMARY: [A-Za-z]+Sanitizer: / {
        sub(/^==[0-9]+==/, ""); print suite " " (t == "" ? "(at exit)" : t) ": " $0
      }
      END { if (ended == 124) print suite " " t ": timed out" }' "$base.$round.log" >>"$base.reports"
    [ "$status" != 0 ] && [ -n "$running" ] || break
    echo "$running" >>"$base.failed"
    mapfile -t done < <(sort -u "$base.passed" "$base.failed")
  done
  sort -u -o "$base.passed" "$base.passed"
  sort -u -o "$base.failed" "$base.failed"
  # A suite that failed without a failing test (a leak at exit, a crash before the first)
  # counts once more.
  if [ "$status" != 0 ] && [ ! -s "$base.failed" ]; then echo "(the suite's process)" >"$base.failed"; fi
  echo "sanitize: test_$name: $(wc -l <"$base.passed") passed, $(wc -l <"$base.failed") failed, $(wc -l <"$base.skipped") skipped"
}
# Each suite runs in a process of this script of its own: --suite NAME.
if [ "${1:-}" = --suite ]; then
  run_suite "$2"
  exit 0
fi

cxx="${SANITIZE_CXX:-clang++}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "sanitize: $cxx not installed, skipped"
  exit 0
fi
case "$cxx" in
  *clang++*)
    cc="${cxx/clang++/clang}"
    runtime="$("$cxx" -print-runtime-dir)"
    for rt in asan ubsan_standalone; do
      if [ ! -f "$runtime/libclang_rt.$rt-$(uname -m).a" ]; then
        echo "sanitize: the $rt runtime of $cxx is not installed ($runtime; Debian: libclang-rt-14-dev), skipped"
        exit 0
      fi
    done
    ;;
  *) cc="${cxx/g++/gcc}" ;;
esac
configure=(-DZORVANEL_SANITIZE=ON -DZORVANEL_BUILD_BENCH=OFF "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_C_COMPILER=$cc")
if [ -f "$build/ui-dist/index.html" ]; then
  configure+=(-DZORVANEL_BUILD_PAGES=OFF "-DZORVANEL_PREBUILT_PAGES=$build/ui-dist")
fi
started=$SECONDS
[ -f "$out/build.ninja" ] || echo "sanitize: the first build compiles the launcher and its module suites with the sanitizers into $out"
cmake -S "$here" -B "$out" -G Ninja "${configure[@]}" >/dev/null
if [ -n "${SANITIZE_TESTS:-}" ]; then
  read -r -a suites <<<"$SANITIZE_TESTS"
  cmake --build "$out" --target "${suites[@]/#/test_}"
else
  cmake --build "$out" --target zorvanel_unit_tests
  # The largest first, so that the last to finish is a short one.
  mapfile -t suites < <(ls -S "$out"/tests/test_* | sed -nE 's|.*/test_([a-z_]+)$|\1|p')
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
rm -rf "$logs"
mkdir -p "$logs"

echo "sanitize: built in $((SECONDS - started)) s; ${#suites[@]} suites, $jobs at a time"
started=$SECONDS
printf '%s\n' "${suites[@]}" | xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  xargs -P "$jobs" -I{} bash "${BASH_SOURCE[0]}" --suite {}

echo "sanitize: the suites took $((SECONDS - started)) s"
passed=0 failed=0
for name in "${suites[@]}"; do
  passed=$((passed + $(wc -l <"$logs/$name.passed")))
  failed=$((failed + $(wc -l <"$logs/$name.failed")))
done
if [ "$failed" != 0 ]; then
  echo
  for name in "${suites[@]}"; do sed "s/^/sanitize: FAILED test_$name /" "$logs/$name.failed"; done
  echo "sanitize: each suite's whole output is in $logs/<suite>.log"
fi
if cat "$logs"/*.skipped | grep -q .; then
  echo
  echo "sanitize: skipped, with the reason each gives:"
  cat "$logs"/*.skipped | cut -c1-300 | sed 's/^/  /'
fi
if cat "$logs"/*.reports | grep -q .; then
  echo
  echo "sanitize: reports:"
  cat "$logs"/*.reports | cut -c1-300 | sed 's/^/  /'
fi
echo "counts: passed $passed, failed $failed"
[ "$failed" = 0 ]
