#!/usr/bin/python3
"""Writes the pyconfig.h of another Linux architecture, derived from an x86-64 interpreter's
of the same version by the rows of targets/pyconfig_overrides.tsv (qorvix_tools.headers.derived_pyconfig):

  derive_pyconfig.py --architecture ARCH --output FILE INCLUDE_DIR...

The first INCLUDE_DIR is the x86-64 interpreter's python3.X folder, the others the folders
its headers include from besides. FILE is rewritten only when its bytes change.
"""

import argparse
import os
import sys

from qorvix_tools.headers.derived_pyconfig import DeriveError, derive


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--architecture", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("include_dirs", nargs="+")
    args = parser.parse_args(argv)
    try:
        _, text = derive(args.architecture, args.include_dirs)
    except (DeriveError, ValueError, KeyError, OSError) as e:
        print("derive_pyconfig: %s" % (e.args[0] if isinstance(e, KeyError) else e), file=sys.stderr)
        return 1
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(args.output + ".new", args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
