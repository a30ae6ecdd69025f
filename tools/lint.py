"""Style checks of the source tree, as CI runs them (the CTest label lint).

    python3 tools/lint.py native CLANG_FORMAT   the C and C++ files, against .clang-format
    python3 tools/lint.py python FLAKE8         the Python files, against .flake8

Either prints what it finds and exits 1, or exits 0. Build folders (any folder holding a
CMakeCache.txt) and the package folder's built libraries are not part of the tree.
"""

import os
import subprocess
import sys

from qorvix_tools import paths

ROOT = paths.ROOT
NATIVE = (".c", ".cpp", ".h")
SKIPPED_FOLDERS = {".git", "dist", "__pycache__"}


def source_files(suffixes):
    found = []
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS
                               and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(suffixes)]
    return found


def check_native(clang_format):
    files = source_files(NATIVE)
    result = subprocess.run([clang_format, "--dry-run", "-Werror", "--style=file"] + files, cwd=ROOT)
    return result.returncode


def check_python(flake8):
    result = subprocess.run([flake8, "--config", os.path.join(ROOT, ".flake8")] + source_files((".py",)), cwd=ROOT)
    return result.returncode


def main(argv):
    if len(argv) != 3 or argv[1] not in ("native", "python"):
        sys.exit(__doc__)
    check = check_native if argv[1] == "native" else check_python
    return 1 if check(argv[2]) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
