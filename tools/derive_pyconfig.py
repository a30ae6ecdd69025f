#!/usr/bin/python3
"""Writes the pyconfig.h of another Linux architecture, derived from an x86-64 interpreter's
of the same version by the rows of targets/pyconfig_overrides.tsv (qorvix_tools.headers.derived_pyconfig):

  derive_pyconfig.py --architecture ARCH --output FILE INCLUDE_DIR...

The first INCLUDE_DIR is the x86-64 interpreter's python3.X folder, the others the folders
its headers include from besides. FILE is rewritten only when its bytes change.
"""

import argparse
import sys

from qorvix_tools.headers.derived_pyconfig import DeriveError, derive
from qorvix_tools.packaging import atomic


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
    atomic.write_if_changed(args.output, text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
