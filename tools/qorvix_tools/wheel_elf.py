"""What a shared object asks of the system at load: its machine, needed libraries, symbol versions."""

from collections import namedtuple

from elftools.common.exceptions import ELFError
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection, GNUVerSymSection
from elftools.elf.sections import SymbolTableSection

# needed: library names in DT_NEEDED order.
# versions: {(library, version name): sorted names of the undefined symbols bound to it}.
ElfNeeds = namedtuple("ElfNeeds", "machine needed versions")


class NotAnElf(ValueError):
    pass


def read_needs(path):
    try:
        with open(path, "rb") as f:
            elf = ELFFile(f)
            return _needs(elf)
    except (ELFError, EOFError, OSError) as e:
        raise NotAnElf("%s: not a readable ELF shared object (%s)" % (path, e)) from e


def _needs(elf):
    needed = []
    for section in elf.iter_sections():
        if isinstance(section, DynamicSection):
            needed += [tag.needed for tag in section.iter_tags() if tag.entry.d_tag == "DT_NEEDED"]

    # Version index -> (library, version name), from .gnu.version_r.
    by_index = {}
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for verneed, auxiliaries in section.iter_versions():
                for aux in auxiliaries:
                    by_index[aux.entry.vna_other] = (verneed.name, aux.name)

    versions = {key: set() for key in by_index.values()}
    versym = next((s for s in elf.iter_sections() if isinstance(s, GNUVerSymSection)), None)
    dynsym = elf.get_section_by_name(".dynsym")
    if versym is not None and isinstance(dynsym, SymbolTableSection):
        for i, symbol in enumerate(dynsym.iter_symbols()):
            index = versym.get_symbol(i).entry.ndx
            if isinstance(index, int) and index in by_index and symbol.entry.st_shndx == "SHN_UNDEF":
                versions[by_index[index]].add(symbol.name)
    return ElfNeeds(elf.header.e_machine, needed,
                    {key: sorted(names) for key, names in versions.items()})
