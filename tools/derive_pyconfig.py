#!/usr/bin/python3
"""Writes the pyconfig.h of another Linux architecture, derived from an x86-64 interpreter's
of the same version by the rows of targets/pyconfig_overrides.tsv:

  derive_pyconfig.py --architecture ARCH --output FILE INCLUDE_DIR...

The first INCLUDE_DIR is the x86-64 interpreter's python3.X folder, the others the folders
its headers include from besides. Debian's python3.X/pyconfig.h only includes the real one
from <x86_64-linux-gnu/python3.X/pyconfig.h> under one of those: that one is read. Each row's
macro is set to the row's value where the header defines it or marks it undefined; FILE is
rewritten only when its bytes change. A row the header has no line for leaves it as it is.
"""

import argparse
import os
import re
import sys

from qorvix_tools.packaging import atomic
from qorvix_tools.tables import machines, pyconfig_overrides

# The lines of a configured macro: "#define NAME [value]" and "/* #undef NAME */".
_DEFINED = re.compile(r"#define ([A-Za-z_][A-Za-z0-9_]*)(?:[ \t].*)?\Z")
_UNDEFINED = re.compile(r"/\* #undef ([A-Za-z_][A-Za-z0-9_]*) \*/\Z")
_INCLUDES_PYCONFIG = re.compile(r"\s*#\s*include\s*[<\"][^>\"]*/pyconfig\.h[>\"]", re.M)


class DeriveError(Exception):
    pass


def source_header(include_dirs):
    """The x86-64 pyconfig.h that holds the settings: the multiarch one under a later folder
    when there is one, else the python3.X folder's own."""
    folder = os.path.basename(os.path.normpath(include_dirs[0]))
    triplet = machines.machine(pyconfig_overrides.BASE_ARCHITECTURE).triplet
    candidates = [os.path.join(d, triplet, folder, "pyconfig.h") for d in include_dirs[1:]]
    candidates.append(os.path.join(include_dirs[0], "pyconfig.h"))
    for path in candidates:
        if os.path.isfile(path):
            return path
    raise DeriveError("no pyconfig.h in %s" % " or ".join(candidates))


def derived_text(text, rows):
    """text with each row's macro set as the row says."""
    wanted = {row.macro: row.value for row in rows}
    lines = []
    for line in text.split("\n"):
        match = _DEFINED.match(line) or _UNDEFINED.match(line)
        if match and match.group(1) in wanted:
            value = wanted[match.group(1)]
            line = "/* #undef %s */" % match.group(1) if value is None else "#define %s %s" % (match.group(1), value)
        lines.append(line)
    return "\n".join(lines)


def derive(architecture, include_dirs):
    """(source path, derived text) for the architecture."""
    table = pyconfig_overrides.overrides()
    if architecture not in table:
        raise DeriveError("%s has no rows for %r (architectures: %s)"
                          % (pyconfig_overrides.OVERRIDES_TABLE, architecture, ", ".join(table)))
    source = source_header(include_dirs)
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if _INCLUDES_PYCONFIG.search(text):
        raise DeriveError("%s only includes another pyconfig.h; the folder holding that one is not among %s"
                          % (source, ", ".join(include_dirs)))
    head = "/* pyconfig.h for %s, derived from x86-64's by tools/derive_pyconfig.py */\n" % architecture
    return source, head + derived_text(text, table[architecture])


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
