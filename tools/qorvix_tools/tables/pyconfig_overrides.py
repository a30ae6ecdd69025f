"""The one reader of targets/pyconfig_overrides.tsv: per Linux architecture, the macros
whose pyconfig.h setting differs from x86-64's, with the versions whose headers configure
them and the value the architecture has (None for a macro it leaves undefined). Standard
library only."""

import os
import re
from collections import namedtuple

from qorvix_tools import paths

from . import machines, targets, tsv

OVERRIDES_TABLE = os.path.join(paths.ROOT, "targets", "pyconfig_overrides.tsv")
# The value column's mark of a macro the architecture leaves undefined.
UNDEFINED = "undef"
BASE_ARCHITECTURE = "x86_64"

# first, last: the versions the row holds for (last targets.OPEN: every one from first on);
# where: the row's file and line, which messages name.
Override = namedtuple("Override", "macro first last value why where")
_MACRO = re.compile(r"[A-Z_][A-Z0-9_]*\Z")


def _overlap(a, b):
    """Whether the version ranges of rows a and b share a version."""
    def before(first, last):
        return last != targets.OPEN and targets.version_key(last) < targets.version_key(first)
    return not before(a.first, b.last) and not before(b.first, a.last)


def overrides(path=OVERRIDES_TABLE):
    """{architecture: [Override]} in table order; every architecture of targets/machines.tsv
    but x86-64 has an entry, empty when it has no row."""
    known = [a for a in machines.machines() if a != BASE_ARCHITECTURE]
    found = {architecture: [] for architecture in known}
    for number, (architecture, macro, first, last, value, why) in tsv.rows(path, 6):
        where = "%s:%d" % (path, number)
        if architecture not in found:
            raise ValueError("%s: architecture must be one of %s, not %r" % (where, ", ".join(known), architecture))
        if not _MACRO.match(macro):
            raise ValueError("%s: %r is not a macro name" % (where, macro))
        targets.check_range(first, last, where)
        if not value or not why:
            raise ValueError("%s: the value and the reason must not be empty" % where)
        row = Override(macro, first, last, None if value == UNDEFINED else value, why, where)
        earlier = next((o for o in found[architecture] if o.macro == macro and _overlap(o, row)), None)
        if earlier:
            raise ValueError("%s: %s has a row for %s already (%s) for some of these versions"
                             % (where, architecture, macro, earlier.where))
        found[architecture].append(row)
    return found


def applies(row, version):
    """Whether the row holds for the interpreter version ("3.12")."""
    return targets.in_range(version, row.first, row.last)


def describe(row):
    """The row as messages name it: its place, macro and versions."""
    if row.last == targets.OPEN:
        versions = "%s and later" % row.first
    else:
        versions = row.first if row.last == row.first else "%s-%s" % (row.first, row.last)
    return "%s (%s, CPython %s)" % (row.where, row.macro, versions)
