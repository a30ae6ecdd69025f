"""What a shared object asks of the system at load: its machine, needed libraries, symbol versions.

The parsing and the symbol-to-version mapping are the inspection tool's (elf.py); this adds
which library each required version comes from, which a platform tag's policy needs."""

from collections import namedtuple

from elftools.common.exceptions import ELFError
from elftools.elf.gnuversions import GNUVerNeedSection

from qorvix_tools import bounded_read, elf

# needed: library names in DT_NEEDED order.
# versions: {(library, version name): sorted names of the undefined symbols bound to it}.
ElfNeeds = namedtuple("ElfNeeds", "machine needed versions")


class NotAnElf(ValueError):
    pass


def read_needs(path):
    try:
        d = elf.open_deliverable(path)
        return _needs(d)
    except (ELFError, EOFError, OSError, bounded_read.Unreadable) as e:
        raise NotAnElf("%s: not a readable ELF shared object (%s)" % (path, e)) from e


def _needs(d):
    needed = elf.needed_libraries(d.elf)
    library_of = {}
    for section in d.elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for verneed, auxiliaries in section.iter_versions():
                for aux in auxiliaries:
                    library_of[aux.name] = verneed.name
    versions = {(library, name): set() for name, library in library_of.items()}
    for symbol in d.dynamic_symbols:
        if not elf.defined(symbol) and symbol.version in library_of:
            versions[(library_of[symbol.version], symbol.version)].add(symbol.name)
    return ElfNeeds(d.elf.header.e_machine, needed,
                    {key: sorted(names) for key, names in versions.items()})
