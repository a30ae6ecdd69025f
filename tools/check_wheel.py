#!/usr/bin/python3
"""Checks wheels: archive integrity, name and tags, METADATA, WHEEL, RECORD, and that the
deliverable inside keeps its tags' promise. With --package-dir, also that the deliverable is
byte-identical to the one in that folder. A .tar.gz is checked as a source distribution:
archive integrity, member paths, PKG-INFO. Only regular files are read, and no member past the
deliverables' size limit nor more than the caps of bounded_read.py; an archive that holds a
member name twice is refused. Prints every fault; exits 1 if there was one, and 2, checking
nothing, when a file is not named like one of the project's wheels or its sdist."""

import argparse
import os
import sys

from qorvix_tools import third_party

third_party.require(__file__, ("elftools", "pefile", "packaging"))

from qorvix_tools.archives import names, sdist_check, wheel_check  # noqa: E402 (after the check of what it needs)

NOT_OURS_STATUS = 2


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--package-dir", help="folder holding the deliverables to compare with")
    parser.add_argument("wheels", nargs="+", metavar="WHEEL_OR_SDIST")
    args = parser.parse_args(argv)
    unnamed = [(path, names.name_fault(os.path.basename(path))) for path in args.wheels]
    unnamed = [(path, why) for path, why in unnamed if why]
    for path, why in unnamed:
        print("check_wheel: %s: %s, so it is not checked" % (path, why), file=sys.stderr)
    if unnamed:
        return NOT_OURS_STATUS
    faults = []
    for path in args.wheels:
        if path.endswith(".tar.gz"):
            faults += sdist_check.check_sdist(path)
        else:
            faults += wheel_check.check_wheel(path, args.package_dir)
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print("%d file(s) sound" % len(args.wheels))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
