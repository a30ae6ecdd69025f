"""The one reader of targets/machines.tsv: per Linux architecture, the word size, the
relocation format and type numbers, how code loads a GOT slot and how calls are bound, the
loader, the multiarch triplet, its names in texts and in Debian, its compiler's macro and
the emulator that runs its programs here. Standard library only."""

import os
from collections import namedtuple

from qorvix_tools import paths

from . import tsv

MACHINES_TABLE = os.path.join(paths.ROOT, "targets", "machines.tsv")
FORMATS = ("REL", "RELA")
SLOT_LOADS = ("pc-relative", "page-offset", "got-base")
CALL_BINDINGS = ("none", "bound-at-load")

# elf_class and the three relocation types are numbers; word_size is elf_class // 8;
# emulator is a list, the command and its options, empty when the host runs the programs.
Machine = namedtuple("Machine", "architecture elf_class format prefix glob_dat jump_slot relative slot_load "
                                "loader triplet display debian_architecture calls macro emulator word_size")


def machines(path=MACHINES_TABLE):
    """{architecture: Machine} in table order."""
    found = {}
    for number, (architecture, elf_class, fmt, prefix, glob_dat, jump_slot, relative, slot_load, loader,
                 triplet, display, debian, calls, macro, emulator) in tsv.rows(path, 15):
        where = "%s:%d" % (path, number)
        if elf_class not in ("32", "64"):
            raise ValueError("%s: elf-class must be 32 or 64, not %r" % (where, elf_class))
        if fmt not in FORMATS:
            raise ValueError("%s: format must be one of %s, not %r" % (where, ", ".join(FORMATS), fmt))
        if slot_load not in SLOT_LOADS:
            raise ValueError("%s: slot-load must be one of %s, not %r" % (where, ", ".join(SLOT_LOADS), slot_load))
        if calls not in CALL_BINDINGS:
            raise ValueError("%s: calls must be one of %s, not %r" % (where, ", ".join(CALL_BINDINGS), calls))
        if not all((display, debian, triplet, loader, macro, emulator)):
            raise ValueError("%s: every field must be given (emulator: '-' for none)" % where)
        if architecture in found:
            raise ValueError("%s: %s has a row already" % (where, architecture))
        try:
            types = [int(n) for n in (glob_dat, jump_slot, relative)]
        except ValueError:
            raise ValueError("%s: relocation types must be numbers" % where) from None
        found[architecture] = Machine(architecture, int(elf_class), fmt, prefix, *types, slot_load, loader, triplet,
                                      display, debian, calls, macro, emulator.split() if emulator != "-" else [],
                                      int(elf_class) // 8)
    return found


def machine(architecture, path=MACHINES_TABLE):
    """The Machine of the architecture; one the table does not know is a KeyError."""
    table = machines(path)
    if architecture not in table:
        raise KeyError("%s has no row for the architecture %r" % (path, architecture))
    return table[architecture]
