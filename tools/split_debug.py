#!/usr/bin/python3
"""Moves the debug information of a linked deliverable into a file of its own.

    split_debug.py --objcopy OBJCOPY --debug-dir DIR [--output LIBRARY] LINKED

LINKED is the linker's output, with its debug information. LIBRARY (LINKED itself when no
--output is given) receives it without debug information or symbol table, with a
.gnu_debuglink naming DIR/<library name>.debug, which receives the debug information. For
an ELF file with a build ID the same file is also reachable as
DIR/.build-id/<xx>/<rest>.debug, where gdb finds it when DIR is its debug-file-directory.

Both files are made afresh from LINKED under names of their own and renamed into place, so
that neither is ever seen half written; an output that already holds those very bytes is
left untouched, and one that does not (a debug file of another link) is replaced. A LINKED
without debug information (stripped already) is refused: its debug file cannot be made.
"""

import argparse
import contextlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from qorvix_tools import third_party

third_party.require(__file__, ("elftools",))

from qorvix_tools.binary import debug_files, elf  # noqa: E402 (after the check of what it needs)
from qorvix_tools.packaging import atomic  # noqa: E402

DEBUG_MODE = 0o644
# Where the objcopy outputs are made before they are renamed into place.
STAGING_PREFIX = ".split-"


class Refused(Exception):
    """The input cannot give a debug file; the message says why."""


def _objcopy(objcopy, *args):
    # objcopy stamps a rewritten PE file with the current time unless SOURCE_DATE_EPOCH
    # says otherwise; zero is what the linker writes with --no-insert-timestamp.
    env = dict(os.environ, SOURCE_DATE_EPOCH="0")
    subprocess.run([objcopy, *args], check=True, env=env)


def build_id_path(debug_dir, build_id):
    return os.path.join(debug_dir, ".build-id", build_id[:2], build_id[2:] + ".debug")


def debug_sections_of(path):
    """The names of the sections of path that hold debug information (ELF or PE); Refused
    for a file that is neither."""
    with open(path, "rb") as f:
        magic = f.read(len(elf.MAGIC))
    if magic == elf.MAGIC:
        sections = elf.load(None, path).sections
    else:
        from qorvix_tools.binary import pe  # only PE files need pefile
        if not magic.startswith(pe.MAGIC):
            raise Refused("%s is neither an ELF nor a PE file" % path)
        sections = pe.load(None, path).sections
    return debug_files.debug_sections(s.name for s in sections)


def _same_bytes(a, b):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return f.read() == g.read()
    except OSError:
        return False


def _put(staged, path, mode):
    """Renames staged to path unless path holds the same bytes already; returns whether it did."""
    if _same_bytes(staged, path) and stat.S_IMODE(os.stat(path).st_mode) == mode:
        return False
    os.chmod(staged, mode)
    os.replace(staged, path)
    return True


def _link_build_id(debug_file, link):
    """Makes link a hard link to debug_file, by a rename over whatever was there."""
    if os.path.exists(link) and os.path.samefile(debug_file, link):
        return
    with atomic.staged(link) as temporary:
        os.remove(temporary)
        os.link(debug_file, temporary)


@contextlib.contextmanager
def _staging(folder):
    os.makedirs(folder, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=STAGING_PREFIX, dir=folder)
    try:
        yield staging
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def split(objcopy, debug_dir, linked, output=None):
    """Writes output (linked itself when None) and its debug file; returns the debug file's path."""
    output = output or linked
    if not debug_sections_of(linked):
        raise Refused("it carries no debug information (no .debug_* section): it is stripped already, so its "
                      "debug file cannot be made; link it again")
    name = os.path.basename(output)
    debug_file = os.path.join(debug_dir, name + ".debug")
    old_id = elf.build_id_of(debug_file) if os.path.isfile(debug_file) else None
    with _staging(debug_dir) as debug_staging, _staging(os.path.dirname(os.path.abspath(output))) as staging:
        # The debug link names the file by its final name, so it is made under that name.
        staged_debug = os.path.join(debug_staging, name + ".debug")
        staged_library = os.path.join(staging, name)
        _objcopy(objcopy, "--only-keep-debug", linked, staged_debug)
        _objcopy(objcopy, "--strip-all", "--add-gnu-debuglink=" + staged_debug, linked, staged_library)
        if not debug_sections_of(staged_debug) or debug_sections_of(staged_library):
            raise Refused("objcopy did not move the debug information of %s apart" % linked)
        # The debug file goes first: the library's link names it by its CRC.
        _put(staged_debug, debug_file, DEBUG_MODE)
        _put(staged_library, output, stat.S_IMODE(os.stat(linked).st_mode))
    new_id = elf.build_id_of(debug_file)
    if old_id and old_id != new_id and os.path.lexists(build_id_path(debug_dir, old_id)):
        os.remove(build_id_path(debug_dir, old_id))
    if new_id:
        link = build_id_path(debug_dir, new_id)
        os.makedirs(os.path.dirname(link), exist_ok=True)
        _link_build_id(debug_file, link)
    return debug_file


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--debug-dir", required=True)
    parser.add_argument("--output", help="the library to write (default: LINKED, rewritten)")
    parser.add_argument("linked", metavar="LINKED")
    args = parser.parse_args(argv)
    try:
        split(args.objcopy, args.debug_dir, args.linked, args.output)
    except (OSError, subprocess.CalledProcessError, ValueError, Refused) as e:
        print("split_debug: %s: %s" % (args.linked, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
