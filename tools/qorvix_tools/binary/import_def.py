"""The module-definition file from which one version's Windows import library is made.

    python3 -m qorvix_tools.binary.import_def --version 3.12 --output python312.def

The file lists exactly the interpreter names a deliverable of that version uses, each
under its own name; data items are marked DATA so that the import library offers only
their __imp_ address and no call thunk.
"""

import argparse

from qorvix_tools.tables import targets


def def_text(version):
    data = set(targets.data_names(version))
    lines = ["LIBRARY %s" % targets.interpreter_library(version), "EXPORTS"]
    for name in targets.interpreter_names(version):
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
