#!/usr/bin/python3
"""Writes the source distribution qorvix_nelt-<version>.tar.gz of this tree.

    make_sdist.py --dist-dir DIR      writes it (an identical file is left untouched); one that
                                      would lack what a source build needs is not written
    make_sdist.py --list              prints the files it holds, one a line
"""

import argparse
import sys

from qorvix_tools.packaging import metadata, sdist


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--dist-dir")
    group.add_argument("--list", action="store_true")
    args = parser.parse_args(argv)
    if args.list:
        print("\n".join(sdist.source_files()))
        return 0
    try:
        sdist.write_sdist(args.dist_dir)
    except (metadata.BadSourceDate, sdist.SdistIncomplete) as e:
        print("make_sdist: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
