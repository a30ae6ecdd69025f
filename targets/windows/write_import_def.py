"""Writes the module-definition file from which one version's import library is made.

The file lists exactly the interpreter names a deliverable of that version uses, each
under its own name; data items are marked DATA so that the import library offers only
their __imp_ address and no call thunk.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from qorvix_tools import tables  # noqa: E402


def def_text(version):
    data = set(tables.data_names(version))
    lines = ["LIBRARY %s" % tables.interpreter_library(version), "EXPORTS"]
    for name in tables.interpreter_names(version):
        lines.append("    %s%s" % (name, " DATA" if name in data else ""))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--version", required=True, help="interpreter version, e.g. 3.12")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(def_text(args.version))


if __name__ == "__main__":
    main()
