#!/usr/bin/env bash
# Benchmark suite: each benchmark once at its small size against the test build (no
# Release build, no timing judged): that it still runs against its baseline and prints
# its ratio line.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exec "$here/scripts/bench.sh" --small
