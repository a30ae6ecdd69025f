"""The one reader of targets/pyconfig_overrides.tsv: per Linux architecture, the macros
whose pyconfig.h setting differs from x86-64's, with the value the architecture has (None
for a macro it leaves undefined). Standard library only."""

import os
import re
from collections import namedtuple

from qorvix_tools import paths

from . import machines, tsv

OVERRIDES_TABLE = os.path.join(paths.ROOT, "targets", "pyconfig_overrides.tsv")
# The value column's mark of a macro the architecture leaves undefined.
UNDEFINED = "undef"
BASE_ARCHITECTURE = "x86_64"

Override = namedtuple("Override", "macro value why")
_MACRO = re.compile(r"[A-Z_][A-Z0-9_]*\Z")


def overrides(path=OVERRIDES_TABLE):
    """{architecture: [Override]} in table order; every architecture of targets/machines.tsv
    but x86-64 has an entry, empty when it has no row."""
    known = [a for a in machines.machines() if a != BASE_ARCHITECTURE]
    found = {architecture: [] for architecture in known}
    for number, (architecture, macro, value, why) in tsv.rows(path, 4):
        where = "%s:%d" % (path, number)
        if architecture not in found:
            raise ValueError("%s: architecture must be one of %s, not %r" % (where, ", ".join(known), architecture))
        if not _MACRO.match(macro):
            raise ValueError("%s: %r is not a macro name" % (where, macro))
        if not value or not why:
            raise ValueError("%s: the value and the reason must not be empty" % where)
        if any(o.macro == macro for o in found[architecture]):
            raise ValueError("%s: %s has a row for %s already" % (where, architecture, macro))
        found[architecture].append(Override(macro, None if value == UNDEFINED else value, why))
    return found
