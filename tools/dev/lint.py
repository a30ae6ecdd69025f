"""Style checks of the source tree, as CI runs them (the CTest label lint).

    python3 tools/dev/lint.py CHECK TOOL

    native    TOOL is clang-format: the C and C++ files, against .clang-format
    python    TOOL is flake8: the Python files, against .flake8
    shell     TOOL is shellcheck: the shell scripts (a .sh name or a sh/bash first line)
    cmake     TOOL is cmake-format: the CMake files, against .cmake-format.yaml
    spelling  TOOL is codespell: every text file, with the words of .codespellrc

Each prints what it finds and exits 1, or exits 0. Build folders (any folder holding a
CMakeCache.txt), the outputs and the package folder's built libraries are not part of the tree.
"""

import os
import subprocess
import sys

# The tools' package sits one folder up, beside tools/dev/.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qorvix_tools import paths  # noqa: E402 (the package's folder is added above)

ROOT = paths.ROOT
SKIPPED_FOLDERS = {".git", "dist", "debug", "__pycache__"}
BUILT_SUFFIXES = (".so", ".pyd", ".whl", ".tar.gz", ".pyc", ".debug")
SHELL_FIRST_LINES = ("#!/bin/bash", "#!/bin/sh", "#!/usr/bin/env bash", "#!/usr/bin/env sh")


def tree_files():
    found = []
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED_FOLDERS
                               and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        found += [os.path.join(folder, f) for f in sorted(files) if not f.endswith(BUILT_SUFFIXES)]
    return found


def with_suffix(*suffixes):
    return [f for f in tree_files() if f.endswith(suffixes)]


def first_line(path):
    with open(path, "rb") as f:
        return f.readline().decode("utf-8", "replace").strip()


def cmake_files():
    return [f for f in tree_files() if os.path.basename(f) == "CMakeLists.txt" or f.endswith(".cmake")]


def shell_scripts():
    return [f for f in tree_files() if f.endswith(".sh") or first_line(f).startswith(SHELL_FIRST_LINES)]


# check -> (the tool's arguments before the files, the files)
CHECKS = {
    "native": (["--dry-run", "-Werror", "--style=file"], lambda: with_suffix(".c", ".cpp", ".h")),
    "python": (["--config", os.path.join(ROOT, ".flake8")], lambda: with_suffix(".py")),
    "shell": (["--norc", "--external-sources"], shell_scripts),
    "cmake": (["--check", "--config-files", os.path.join(ROOT, ".cmake-format.yaml"), "--"], cmake_files),
    "spelling": (["--config", os.path.join(ROOT, ".codespellrc")], tree_files),
}


def main(argv):
    if len(argv) != 3 or argv[1] not in CHECKS:
        sys.exit(__doc__)
    options, files = CHECKS[argv[1]]
    return 1 if subprocess.run([argv[2]] + options + files(), cwd=ROOT).returncode else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
