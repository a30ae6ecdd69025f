"""The one reader of targets/machines.tsv: per Linux architecture, the word size, the
relocation format and type numbers, how code loads a GOT slot and how calls are bound, the
loader, the multiarch triplet, its names in texts and in Debian, its compiler's macro, its
byte order, the e_flags bits of its ABI, the alignment of its LOAD segments, its
instruction-set baseline and the emulator that runs its programs here. Standard library only."""

import os
from collections import namedtuple

from qorvix_tools import paths

from . import tsv

MACHINES_TABLE = os.path.join(paths.ROOT, "targets", "machines.tsv")
FORMATS = ("REL", "RELA")
SLOT_LOADS = ("pc-relative", "page-offset", "got-base", "got-offset-literal", "toc-offset", "pc-relative-halfwords")
CALL_BINDINGS = ("none", "bound-at-load")
# A byte order by its name in the table, and the EI_DATA of the ELF standard that states it.
BYTE_ORDERS = {"little": 1, "big": 2}
COLUMNS = 20

# elf_class, the three relocation types, e_flags_mask, e_flags and load_align are numbers;
# byte_order is "little" or "big"; baseline the -march= name of the instruction set;
# emulator is a list, the command and its options, empty when the host runs the programs;
# word_size is elf_class // 8.
Machine = namedtuple("Machine", "architecture elf_class format prefix glob_dat jump_slot relative slot_load "
                                "loader triplet display debian_architecture calls macro byte_order e_flags_mask "
                                "e_flags load_align baseline emulator word_size")


def _number(text, where, column):
    """A number of the table as written, decimal or 0x hex; else a ValueError naming the column."""
    try:
        return int(text, 0)
    except ValueError:
        raise ValueError("%s: %s must be a number (0x for hex), not %r" % (where, column, text)) from None


def machines(path=MACHINES_TABLE):
    """{architecture: Machine} in table order."""
    found = {}
    for number, (architecture, elf_class, fmt, prefix, glob_dat, jump_slot, relative, slot_load, loader,
                 triplet, display, debian, calls, macro, byte_order, e_flags_mask, e_flags, load_align, baseline,
                 emulator) in tsv.rows(path, COLUMNS):
        where = "%s:%d" % (path, number)
        if elf_class not in ("32", "64"):
            raise ValueError("%s: elf-class must be 32 or 64, not %r" % (where, elf_class))
        if fmt not in FORMATS:
            raise ValueError("%s: format must be one of %s, not %r" % (where, ", ".join(FORMATS), fmt))
        if slot_load not in SLOT_LOADS:
            raise ValueError("%s: slot-load must be one of %s, not %r" % (where, ", ".join(SLOT_LOADS), slot_load))
        if calls not in CALL_BINDINGS:
            raise ValueError("%s: calls must be one of %s, not %r" % (where, ", ".join(CALL_BINDINGS), calls))
        if byte_order not in BYTE_ORDERS:
            raise ValueError("%s: byte-order must be one of %s, not %r" % (where, ", ".join(BYTE_ORDERS), byte_order))
        if not all((display, debian, triplet, loader, macro, baseline, emulator)):
            raise ValueError("%s: every field must be given (emulator: '-' for none)" % where)
        mask, flags, align = (_number(text, where, column) for text, column in (
            (e_flags_mask, "e-flags-mask"), (e_flags, "e-flags"), (load_align, "load-align")))
        if flags & ~mask:
            raise ValueError("%s: e-flags 0x%x sets bits outside e-flags-mask 0x%x" % (where, flags, mask))
        if align <= 0 or align & (align - 1):
            raise ValueError("%s: load-align must be a power of two, not %s" % (where, load_align))
        if architecture in found:
            raise ValueError("%s: %s has a row already" % (where, architecture))
        try:
            types = [int(n) for n in (glob_dat, jump_slot, relative)]
        except ValueError:
            raise ValueError("%s: relocation types must be numbers" % where) from None
        found[architecture] = Machine(architecture, int(elf_class), fmt, prefix, *types, slot_load, loader, triplet,
                                      display, debian, calls, macro, byte_order, mask, flags, align, baseline,
                                      emulator.split() if emulator != "-" else [], int(elf_class) // 8)
    return found


def machine(architecture, path=MACHINES_TABLE):
    """The Machine of the architecture; one the table does not know is a KeyError."""
    table = machines(path)
    if architecture not in table:
        raise KeyError("%s has no row for the architecture %r" % (path, architecture))
    return table[architecture]
