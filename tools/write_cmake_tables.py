#!/usr/bin/python3
"""Reads every table the build uses, through the tables' own readers, and writes what the
CMake description needs of them into one CMake file, which the configure step includes:

  write_cmake_tables.py --output FILE [--interpreter-root DIR] [--foreign-root DIR]...

It holds the target ids (each target's facts are its record in the plan), the sets of build
options, the architectures of the machine table and the module's texts the build uses; the
rows of the interpreter roots' tables (DIR/interpreters.tsv), the x86-64 one's and each other
architecture's given, are checked only (the plan's interpreter records hold them). A bad row
stops it with the file and line, and writes nothing; CMake then stops with that message.
"""

import argparse
import os
import sys

from qorvix_tools import paths
from qorvix_tools.packaging import atomic
from qorvix_tools.roots import interpreter_root
from qorvix_tools.tables import contract, machines, pyconfig_overrides, targets, tsv

# The packer's modules (sdist, metadata) read module/texts.tsv when they are imported; they
# are imported after that table is read, so that a bad row of it is reported like any other.

# CMake variable -> the key of the text in module/texts.tsv.
TEXTS = {"QORVIX_PACKAGE": "package", "QORVIX_MODULE_SHORT_NAME": "module_short_name"}


def _quoted(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")


def _set(name, value):
    """set() of a string, or of a list when value is a list."""
    if isinstance(value, (list, tuple)):
        value = ";".join(value)
    return "set(%s %s)\n" % (name, _quoted(value))


def check_cmake_values(path):
    """A field holding ';' would split into two list items in CMake: refused, naming the line."""
    for number, fields in tsv.rows(path):
        for field in fields:
            if ";" in field:
                raise ValueError("%s:%d: %r holds a ';', which the build cannot keep in one value" % (path, number, field))


def targets_part():
    from qorvix_tools.packaging import metadata, sdist
    version = metadata.project_version()
    found = targets.targets()
    check_cmake_values(targets.TARGET_TABLE)
    # A target's facts are its plan record's (cmake/plan.cmake): only the ids are needed first.
    text = "\n# %s\n" % targets.TARGET_TABLE
    text += _set("QORVIX_ALL_TARGETS", [targets.target_id(t) for t in found])
    text += "\n# %s\n" % metadata.VERSION_FILE
    text += _set("QORVIX_PROJECT_VERSION", version) + _set("QORVIX_SDIST_NAME", sdist.sdist_name(version))
    return text


def options_part():
    sets = targets.option_sets()
    check_cmake_values(targets.BUILD_OPTIONS_TABLE)
    text = "\n# %s (@PROJECT_SOURCE_DIR@ and @PROJECT_BINARY_DIR@ as written)\n" % targets.BUILD_OPTIONS_TABLE
    text += _set("QORVIX_BUILD_OPTION_SETS", list(sets))
    return text + "".join(_set("QORVIX_BUILD_OPTIONS_" + name, [o for o, _ in options]) for name, options in sets.items())


def machines_part():
    """The architectures, in the machine table's order (each one's facts are in the plan's
    target records); the override table of the derived headers is checked now, since the
    build reads it later."""
    found = machines.machines()
    pyconfig_overrides.overrides()
    text = "\n# %s\n" % machines.MACHINES_TABLE
    return text + _set("QORVIX_ARCHITECTURES", list(found)) + _set("QORVIX_HOST_ARCHITECTURE", targets.HOST_ARCHITECTURE)


def texts_part():
    contract.failure_points()  # the native headers are written from it at build time: checked now
    texts = contract.texts()
    for key in TEXTS.values():
        if ";" in texts[key]:
            raise ValueError("%s: the text %r holds a ';', which the build cannot keep in one value"
                             % (contract.TEXT_TABLE, key))
    text = "\n# %s\n" % contract.TEXT_TABLE
    return text + "".join(_set(name, texts[key]) for name, key in TEXTS.items())


def root_part(root):
    """Checks the rows of the x86-64 root's table; the planner reads them into the plan's
    interpreter records (cmake/plan.cmake), so nothing of them is written here."""
    if root is None:
        return "\n# no interpreter root\n"
    interpreter_root.read_table(root)
    return "\n# %s: read into the plan\n" % os.path.join(root, interpreter_root.TABLE)


def foreign_part(roots):
    """Checks the rows of the other roots' tables, the other architectures' and other suites'
    x86-64 ones (every row of one architecture, one interpreter of a version each);
    the planner reads them into the plan's interpreter records, which the build reads by id
    (cmake/plan.cmake)."""
    text, seen = "", set()
    for root in roots:
        path = os.path.join(root, interpreter_root.TABLE)
        check_cmake_values(path)
        text += "\n# %s: read into the plan\n" % path
        rows = interpreter_root.read_table(root)
        for i in interpreter_root.read_table(root, rows[0].architecture if rows else None):
            if (i.architecture, i.version, i.build) in seen:
                raise ValueError("%s: a second %s interpreter %s" % (path, i.architecture, i.version))
            seen.add((i.architecture, i.version, i.build))
    return text


def _read_files(root, foreign=()):
    """The tables read, and the reader's own modules: the configure step runs again when
    one of them changes."""
    from qorvix_tools.packaging import metadata
    found = [targets.TARGET_TABLE, targets.NAMES_TABLE, targets.BUILD_OPTIONS_TABLE, machines.MACHINES_TABLE,
             pyconfig_overrides.OVERRIDES_TABLE, contract.TEXT_TABLE, contract.FAILURE_POINT_TABLE,
             metadata.VERSION_FILE]
    if root is not None:
        found.append(os.path.join(root, interpreter_root.TABLE))
    found += [os.path.join(r, interpreter_root.TABLE) for r in foreign]
    reader = [os.path.abspath(__file__)] + sorted(
        os.path.abspath(m.__file__) for name, m in sys.modules.items()
        if name.split(".")[0] == "qorvix_tools" and getattr(m, "__file__", None))
    return found, reader


def cmake_text(root=None, foreign=()):
    """The whole file; raises ValueError or KeyError naming the table (and line) at fault."""
    targets.names_table()  # the import definitions are written from it at build time: checked now
    body = texts_part() + targets_part() + options_part() + machines_part() + root_part(root) + foreign_part(foreign)
    read, reader = _read_files(root, foreign)
    head = ("# Written by %s at every configure step from the tables below; edit those, not this.\n"
            % os.path.relpath(os.path.abspath(__file__), paths.ROOT))
    table_paths = "".join(_set(name, path) for name, path in (
        ("QORVIX_TARGET_TABLE", targets.TARGET_TABLE), ("QORVIX_NAMES_TABLE", targets.NAMES_TABLE),
        ("QORVIX_BUILD_OPTIONS_TABLE", targets.BUILD_OPTIONS_TABLE), ("QORVIX_MACHINES_TABLE", machines.MACHINES_TABLE),
        ("QORVIX_PYCONFIG_OVERRIDES_TABLE", pyconfig_overrides.OVERRIDES_TABLE), ("QORVIX_TEXT_TABLE", contract.TEXT_TABLE),
        ("QORVIX_FAILURE_POINT_TABLE", contract.FAILURE_POINT_TABLE)))
    return head + table_paths + _set("QORVIX_TABLE_FILES", read) + _set("QORVIX_TABLE_READER_FILES", reader) + body


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", required=True, help="the CMake file to write")
    parser.add_argument("--interpreter-root", help="the folder of an interpreter root, whose table is read too")
    parser.add_argument("--foreign-root", action="append", default=[],
                        help="the folder of another architecture's interpreter root (may be given again)")
    args = parser.parse_args(argv)
    try:
        text = cmake_text(args.interpreter_root, args.foreign_root)
    except (ValueError, KeyError, OSError) as e:
        print(e.args[0] if isinstance(e, KeyError) else e, file=sys.stderr)
        return 1
    atomic.write_if_changed(args.output, text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
