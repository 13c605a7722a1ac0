#!/usr/bin/env bash
# Fuzzes the strict JSON reader for a bounded time (FUZZ_SECONDS, default 60) when clang and
# its libFuzzer and sanitizer runtimes are installed (scripts/install-deps.sh installs both).
# A crash, a sanitizer report or a broken invariant fails the suite; the input that caused it
# is kept in $BUILD_DIR/fuzz/artifacts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${BUILD_DIR:-$here/build}/fuzz"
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
target="$("$here/fuzz/build.sh" | tail -1)"
corpus="$out/corpus/json_record"
mkdir -p "$corpus" "$out/artifacts"
cp -n "$here"/fuzz/corpus/json_record/* "$corpus"/ 2>/dev/null || true
"$target" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -dict="$here/fuzz/json.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$corpus" 2>"$out/fuzz.log" || { tail -60 "$out/fuzz.log"; exit 1; }
tail -12 "$out/fuzz.log"
