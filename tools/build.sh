#!/bin/bash
# Builds every deliverable into qorvix_nelt/ (and the wheels into dist/).
# QORVIX_PRESET=ci makes a missing target an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
preset="${QORVIX_PRESET:-default}"
cmake --preset "$preset"
cmake --build --preset "$preset"
