"""The pyconfig.h of another Linux architecture, derived from an x86-64 interpreter's of the
same version by the rows of targets/pyconfig_overrides.tsv (tools/derive_pyconfig.py writes
it). Debian's python3.X/pyconfig.h only includes the real one from
<x86_64-linux-gnu/python3.X/pyconfig.h> under one of the other include folders: that one is
read. Each row's macro is set to the row's value where the header defines it or marks it
undefined; a row the header has no line for leaves it as it is. Standard library only."""

import os
import re

from qorvix_tools.tables import machines, pyconfig_overrides

# The lines of a configured macro: "#define NAME [value]" and "/* #undef NAME */".
DEFINED = re.compile(r"#define ([A-Za-z_][A-Za-z0-9_]*)(?:[ \t].*)?\Z")
UNDEFINED = re.compile(r"/\* #undef ([A-Za-z_][A-Za-z0-9_]*) \*/\Z")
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
        match = DEFINED.match(line) or UNDEFINED.match(line)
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
