#!/usr/bin/env bash
# Fuzzes every reader of outside input for a bounded time each when clang is installed:
# the JSON record reader, the manifest and its signature, the update feed, the chat
# stream, archive extraction (also where a write fails), the skin check, the version
# files and asset index, the page bridge's calls and the commands' arguments, and the HTTP
# client's reading of an answer's head; clang's libFuzzer and sanitizer runtimes are
# needed too (scripts/install-deps.sh installs both).
# FUZZ_SECONDS (default 20) per target, FUZZ_JOBS targets at a time (default 2),
# FUZZ_TARGETS to pick some (e.g. "archive skin_png"). Each target starts from its
# committed corpus (fuzz/corpus/<target>, which also holds the inputs of faults found
# before) and its dictionary. A crash, a sanitizer report or a broken invariant fails the
# suite; the input that caused it is kept in $BUILD_DIR/fuzz/artifacts/<target>.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cxx="${FUZZ_CXX:-clang++}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not installed, skipped"
  exit 0
fi
runtime="$("$cxx" -print-runtime-dir)"
for rt in fuzzer asan ubsan_standalone; do
  if [ ! -f "$runtime/libclang_rt.$rt-$(uname -m).a" ]; then
    echo "fuzz: the $rt runtime of $cxx is not installed ($runtime; Debian: libclang-rt-14-dev), skipped"
    exit 0
  fi
done
out="$("$here/fuzz/build.sh" | tail -1)"
read -r -a targets <<<"${FUZZ_TARGETS:-json_record manifest update_feed chat_stream archive skin_png version_file bridge_call http_head}"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-2}"
# The archive target extracts every input into a temporary folder (again with a file size
# limit that makes a write fail): in memory when possible, and removed at the end
# whatever happened.
tmp_base="${TMPDIR:-/tmp}"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=/dev/shm; fi
TMPDIR="$(mktemp -d "$tmp_base/zorvanel-fuzz-XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
mkdir "$TMPDIR/passed"

# Bytes of the largest input tried: the seed archives and pictures are a few KiB; a few
# page calls, or an answer's heads, fit in 4 KiB.
max_len() {
  case "$1" in
    archive | skin_png) echo 16384 ;;
    bridge_call | http_head) echo 4096 ;;
    *) echo 4096 ;;
  esac
}

fuzz_one() {
  local name="$1"
  local corpus="$out/corpus/$name" artifacts="$out/artifacts/$name" log="$out/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$out/logs"
  local dict=()
  [ -f "$here/fuzz/$name.dict" ] && dict=(-dict="$here/fuzz/$name.dict")
  # New inputs go to the first folder; the committed corpus is only read.
  if "$out/${name}_fuzz" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=60 \
      -rss_limit_mb=2048 "${dict[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$corpus" "$here/fuzz/corpus/$name" >"$log" 2>&1; then
    : >"$TMPDIR/passed/$name"
    echo "fuzz: $name passed ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $name FAILED; input kept in $artifacts"
    tail -60 "$log"
    return 1
  fi
}

status=0
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_one "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
passed="$(find "$TMPDIR/passed" -type f | wc -l)"
echo "counts: passed $passed, failed $((${#targets[@]} - passed))"
exit $status
