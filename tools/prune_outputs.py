#!/usr/bin/python3
"""Removes from the output folders what an earlier build made and this one does not.

    prune_outputs.py --package-dir P --debug-dir D --dist-dir X --module M --package N [KEEP...]

A row gone from the target table leaves the deliverables, debug files and wheels of an earlier
configure behind; a release takes dist/* as it is, so they go. Only a full build runs this (a
narrowed one keeps the other targets' outputs: cmake/prune_outputs.cmake).
Only files named like this project's outputs are looked at: P/M.*, D/M.*.debug and their
build-ID entries, X/N-*.whl and X/N-*.tar.gz. Every path in KEEP stays.
"""

import argparse
import glob
import os


def _made(args):
    patterns = [
        os.path.join(args.package_dir, args.module + ".*"),
        os.path.join(args.debug_dir, args.module + ".*.debug"),
        os.path.join(args.dist_dir, args.package + "-*.whl"),
        os.path.join(args.dist_dir, args.package + "-*.tar.gz"),
    ]
    return [p for pattern in patterns for p in glob.glob(pattern) if os.path.isfile(p)]


def _prune_build_ids(debug_dir):
    # A build-ID entry is a hard link to a named debug file; once that file is gone, the
    # entry is the only name left.
    by_id = os.path.join(debug_dir, ".build-id")
    removed = []
    for entry in glob.glob(os.path.join(by_id, "*", "*.debug")):
        if os.path.isfile(entry) and os.stat(entry).st_nlink == 1:
            os.remove(entry)
            removed.append(entry)
            folder = os.path.dirname(entry)
            if not os.listdir(folder):
                os.rmdir(folder)
    return removed


def prune(args):
    keep = {os.path.realpath(p) for p in args.keep}
    removed = []
    for path in _made(args):
        if os.path.realpath(path) not in keep:
            os.remove(path)
            removed.append(path)
    return removed + _prune_build_ids(args.debug_dir)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--package-dir", "--debug-dir", "--dist-dir", "--module", "--package"):
        parser.add_argument(option, required=True)
    parser.add_argument("keep", nargs="*")
    args = parser.parse_args()
    for path in prune(args):
        print("removed %s: no target of this build makes it" % path)


if __name__ == "__main__":
    main()
