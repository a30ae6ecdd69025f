#!/bin/bash
# Builds everything, then runs the whole test suite under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
bash tools/build.sh
preset="${QORVIX_PRESET:-default}"
ctest --preset "$preset" "$@"
