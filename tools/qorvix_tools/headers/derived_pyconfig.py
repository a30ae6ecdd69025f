"""The pyconfig.h of another Linux architecture, derived from an x86-64 interpreter's of the
same version by the rows of targets/pyconfig_overrides.tsv (tools/derive_pyconfig.py writes
it). Debian's python3.X/pyconfig.h only includes the real one from
<x86_64-linux-gnu/python3.X/pyconfig.h> under one of the other include folders: that one is
read. Each row that holds for the version sets its macro to the row's value on the line
that defines it or marks it undefined. A row of the version that matches no line, or a line
configuring a macro whose rows all leave out the version, stops the derivation naming the
row: either would keep x86-64's setting unseen. Standard library only."""

import os
import re

from qorvix_tools.tables import machines, pyconfig_overrides

# The lines of a configured macro: "#define NAME [value]" and "/* #undef NAME */", the
# latter in each spacing autoconf writes it ("/* #  undef WORDS_BIGENDIAN */").
DEFINED = re.compile(r"#define ([A-Za-z_][A-Za-z0-9_]*)(?:[ \t].*)?\Z")
UNDEFINED = re.compile(r"/\* #[ \t]*undef ([A-Za-z_][A-Za-z0-9_]*) \*/\Z")
_INCLUDES_PYCONFIG = re.compile(r"\s*#\s*include\s*[<\"][^>\"]*/pyconfig\.h[>\"]", re.M)
# The interpreter's header folder: python3.X, with the ABI flags of its build (python3.7m).
_HEADER_FOLDER = re.compile(r"python([0-9]+\.[0-9]+)[a-z]*\Z")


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


def header_version(include_dir):
    """The version ("3.12") of an interpreter's python3.X header folder."""
    match = _HEADER_FOLDER.match(os.path.basename(os.path.normpath(include_dir)))
    if not match:
        raise DeriveError("%s is no interpreter's header folder (python3.X): its version is unknown" % include_dir)
    return match.group(1)


def configured(line):
    """The macro a line of pyconfig.h configures, or None."""
    match = DEFINED.match(line) or UNDEFINED.match(line)
    return match.group(1) if match else None


def derived_text(text, rows, version, source):
    """text, the pyconfig.h of CPython version at source, with the macro of each row that
    holds for the version set as the row says; DeriveError naming each row that matches
    nothing or leaves a configured macro unchanged."""
    holding = {row.macro: row for row in rows if pyconfig_overrides.applies(row, version)}
    lines, seen = [], set()
    for line in text.split("\n"):
        macro = configured(line)
        if macro is not None:
            seen.add(macro)
        if macro in holding:
            value = holding[macro].value
            line = "/* #undef %s */" % macro if value is None else "#define %s %s" % (macro, value)
        lines.append(line)
    faults = ["the row %s matches no line of %s, CPython %s's pyconfig.h"
              % (pyconfig_overrides.describe(row), source, version) for row in holding.values() if row.macro not in seen]
    faults += ["%s, CPython %s's pyconfig.h, configures %s, which the row %s leaves out"
               % (source, version, row.macro, pyconfig_overrides.describe(row))
               for row in rows if row.macro in seen and row.macro not in holding]
    if faults:
        raise DeriveError("; ".join(faults))
    return "\n".join(lines)


def derive(architecture, include_dirs):
    """(source path, derived text) for the architecture."""
    table = pyconfig_overrides.overrides()
    if architecture not in table:
        raise DeriveError("%s has no rows for %r (architectures: %s)"
                          % (pyconfig_overrides.OVERRIDES_TABLE, architecture, ", ".join(table)))
    version = header_version(include_dirs[0])
    source = source_header(include_dirs)
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if _INCLUDES_PYCONFIG.search(text):
        raise DeriveError("%s only includes another pyconfig.h; the folder holding that one is not among %s"
                          % (source, ", ".join(include_dirs)))
    head = "/* pyconfig.h for %s, derived from x86-64's by tools/derive_pyconfig.py */\n" % architecture
    return source, head + derived_text(text, table[architecture], version, source)
