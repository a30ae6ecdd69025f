#!/bin/bash
# Builds everything, then runs the whole test suite under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f PKG-INFO ]; then
  echo "tools/test.sh: this is a source distribution, which carries no tests (they live in the project's" >&2
  echo "repository); bash tools/build.sh builds every deliverable here. Stopping." >&2
  exit 1
fi
bash tools/setup.sh test
bash tools/build.sh
preset="${QORVIX_PRESET:-default}"
ctest --preset "$preset" "$@"
