#!/bin/bash
# Import cost (ours, the floor and the lean reference module against the budgets), failure
# cost and sizes; prints markdown tables. Not part of the test suite. Takes a few minutes.
# Usage: bash benchmarks/run.sh [BUILD_DIR]   (default: build/, as made by tools/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "$build_dir is not a configured build folder; run 'bash tools/build.sh' first" >&2
  exit 2
fi
# The fault injector is a test helper; build it if the build folder has not yet.
cmake --build "$build_dir" --target qorvix_fault_injector >/dev/null 2>&1 || true
PYTHONPATH="$PWD/tools:$PWD/tests/harness" exec /usr/bin/python3 benchmarks/bench.py "$build_dir"
