"""The one reader of targets/windows_machines.tsv: per Windows architecture, the optional
header's magic, its name in texts, the whole code of the DLL entry point (and how messages
spell it) and the DllCharacteristics every deliverable carries. Standard library only."""

import os
from collections import namedtuple

from qorvix_tools import paths

from . import tsv

WINDOWS_MACHINES_TABLE = os.path.join(paths.ROOT, "targets", "windows_machines.tsv")
# The optional header's magic of each image kind, by the name texts give it.
MAGICS = {0x20B: "PE32+", 0x10B: "PE32"}
# The DllCharacteristics bits a row may name, with their values.
DLL_CHARACTERISTICS = {"HIGH_ENTROPY_VA": 0x0020, "DYNAMIC_BASE": 0x0040, "NX_COMPAT": 0x0100, "NO_SEH": 0x0400}
# Those that only a PE32+ image can carry.
PE32_PLUS_ONLY = ("HIGH_ENTROPY_VA",)
COLUMNS = 6

# magic: a number of MAGICS; entry_body: bytes; characteristics: ((name, bit), ...) in row order.
WindowsMachine = namedtuple("WindowsMachine", "architecture magic display entry_body entry_text characteristics")


def windows_machines(path=WINDOWS_MACHINES_TABLE):
    """{architecture: WindowsMachine} in table order; a bad row is a ValueError naming it."""
    found = {}
    for number, (architecture, magic, display, entry_body, entry_text, characteristics) in tsv.rows(path, COLUMNS):
        where = "%s:%d" % (path, number)
        if architecture in found:
            raise ValueError("%s: %s has a row already" % (where, architecture))
        if not all((display, entry_text)):
            raise ValueError("%s: every field must be given" % where)
        try:
            value = int(magic, 0)
        except ValueError:
            raise ValueError("%s: magic must be a number (0x for hex), not %r" % (where, magic)) from None
        if value not in MAGICS:
            raise ValueError("%s: magic must be one of %s, not %s"
                             % (where, ", ".join("0x%x (%s)" % m for m in MAGICS.items()), magic))
        try:
            body = bytes.fromhex(entry_body)
        except ValueError:
            raise ValueError("%s: entry-body must be the code in hex, not %r" % (where, entry_body)) from None
        if not body:
            raise ValueError("%s: entry-body must be the code in hex, not %r" % (where, entry_body))
        names = characteristics.split(",")
        unknown = [n for n in names if n not in DLL_CHARACTERISTICS]
        if unknown:
            raise ValueError("%s: characteristics must be among %s, not %s"
                             % (where, ", ".join(DLL_CHARACTERISTICS), ", ".join(unknown)))
        if value != 0x20B and any(n in PE32_PLUS_ONLY for n in names):
            raise ValueError("%s: %s is no DllCharacteristics bit of a %s image (a PE32+ image's only)"
                             % (where, ", ".join(n for n in names if n in PE32_PLUS_ONLY), MAGICS[value]))
        found[architecture] = WindowsMachine(architecture, value, display, body, entry_text,
                                             tuple((n, DLL_CHARACTERISTICS[n]) for n in names))
    return found


def windows_machine(architecture, path=WINDOWS_MACHINES_TABLE):
    """The WindowsMachine of the architecture; one the table does not know is a KeyError."""
    table = windows_machines(path)
    if architecture not in table:
        raise KeyError("%s has no row for the architecture %r" % (path, architecture))
    return table[architecture]
