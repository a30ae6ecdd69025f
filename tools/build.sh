#!/bin/bash
# Builds every deliverable into qorvix_nelt/ (and the wheels into dist/).
# QORVIX_PRESET=ci makes a missing target an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build
# Debian testing's interpreters, unpacked into a private root in the user's cache: a step of
# its own, which installs nothing on the machine.
/usr/bin/python3 tools/fetch_interpreter_root.py
preset="${QORVIX_PRESET:-default}"
cmake --preset "$preset"
cmake --build --preset "$preset"
