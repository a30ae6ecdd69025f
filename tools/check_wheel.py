#!/usr/bin/python3
"""Checks wheels: archive integrity, name and tags, METADATA, WHEEL, RECORD, and that the
deliverable inside keeps its tags' promise. With --package-dir, also that the deliverable is
byte-identical to the one in that folder. A .tar.gz is checked as a source distribution:
archive integrity, member paths, PKG-INFO. Only regular files are read, and no member past the
deliverables' size limit nor more than the caps of bounded_read.py; an archive that holds a
member name twice is refused. Prints every fault; exits 1 if there was one."""

import argparse
import sys

from qorvix_tools import third_party

third_party.require(__file__, ("elftools", "pefile", "packaging"))

from qorvix_tools.archives import sdist_check, wheel_check  # noqa: E402 (after the check of what it needs)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--package-dir", help="folder holding the deliverables to compare with")
    parser.add_argument("wheels", nargs="+", metavar="WHEEL_OR_SDIST")
    args = parser.parse_args(argv)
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
