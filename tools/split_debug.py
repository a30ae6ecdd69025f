#!/usr/bin/python3
"""Moves the debug information of a linked deliverable into a file of its own.

    split_debug.py --objcopy OBJCOPY --debug-dir DIR LIBRARY

LIBRARY is rewritten in place without debug information or symbol table, with a
.gnu_debuglink naming DIR/<library name>.debug, which receives the debug information.
For an ELF file with a build ID the same file is also reachable as
DIR/.build-id/<xx>/<rest>.debug, where gdb finds it when DIR is its debug-file-directory.
"""

import argparse
import os
import subprocess
import sys

from qorvix_tools import third_party

third_party.require(__file__, ("elftools",))

from qorvix_tools.binary import elf  # noqa: E402 (after the check of what it needs)

DEBUG_MODE = 0o644


def _objcopy(objcopy, *args):
    # objcopy stamps a rewritten PE file with the current time unless SOURCE_DATE_EPOCH
    # says otherwise; zero is what the linker writes with --no-insert-timestamp.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    subprocess.run([objcopy, *args], check=True, env=env)


def build_id_path(debug_dir, build_id):
    return os.path.join(debug_dir, ".build-id", build_id[:2], build_id[2:] + ".debug")


def _replace_link(source, link):
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.remove(link)
    os.link(source, link)


def split(objcopy, debug_dir, library):
    os.makedirs(debug_dir, exist_ok=True)
    debug_file = os.path.join(debug_dir, os.path.basename(library) + ".debug")
    old_id = elf.build_id_of(debug_file) if os.path.exists(debug_file) else None
    _objcopy(objcopy, "--only-keep-debug", library, debug_file)
    os.chmod(debug_file, DEBUG_MODE)
    _objcopy(objcopy, "--strip-all", "--add-gnu-debuglink=" + debug_file, library)
    new_id = elf.build_id_of(debug_file)
    if old_id and old_id != new_id and os.path.lexists(build_id_path(debug_dir, old_id)):
        os.remove(build_id_path(debug_dir, old_id))
    if new_id:
        _replace_link(debug_file, build_id_path(debug_dir, new_id))
    return debug_file


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--debug-dir", required=True)
    parser.add_argument("library")
    args = parser.parse_args(argv)
    try:
        split(args.objcopy, args.debug_dir, args.library)
    except (OSError, subprocess.CalledProcessError) as e:
        print("split_debug: %s: %s" % (args.library, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
