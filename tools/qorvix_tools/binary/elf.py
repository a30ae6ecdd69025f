"""The one reader of ELF files, with pyelftools: a file's bytes are parsed once, after their
headers are known to lie within them, into one ElfFile record that every check, the facts
shown and the platform policy read.

The record holds the dynamic symbols with their versions and the libraries those come from,
the needed libraries, the build ID and debug link, and what the checks look at: segments,
dynamic tags, relocations, sections with their contents, and the names of .symtab's
functions. A reference library (the interpreter's own, tens of MiB) is read for its loader
facts only (full=False): no relocations, section contents or .symtab.
"""

import io
from collections import namedtuple

from elftools.common.exceptions import ELFError
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection
from elftools.elf.relocation import RelocationSection
from elftools.elf.sections import SymbolTableSection

from . import bounded_read, elf_bounds
from .debug_files import debug_link

MAGIC = b"\x7fELF"

# path: where the bytes came from (a file, or a wheel member's name).
# machine: e_machine ("EM_X86_64"); elf_class: 32 or 64.
# symbols: .dynsym without its null entry. needed: DT_NEEDED in order.
# version_needs: (library, version name) of .gnu.version_r in order.
# versions: {(library, version name): sorted names of the undefined symbols bound to it}.
# dynamic: (tag, value, text) of each dynamic entry; text is the string of those that name one.
# soname: DT_SONAME or None. build_id: hex or None. debug_link: (file name, CRC-32) or None.
# The rest is empty for a file read with full=False.
ElfFile = namedtuple("ElfFile", "path machine elf_class symbols needed version_needs versions dynamic soname "
                                "build_id debug_link segments sections relocations function_names")
# One entry of .dynsym, with its index (relocations refer to symbols by index); version and
# library are those of .gnu.version / .gnu.version_r, or None.
Symbol = namedtuple("Symbol", "index name type bind visibility section size value version library")
Segment = namedtuple("Segment", "type address memory_size flags")
# data is the section's contents (b"" for SHT_NOBITS), flags the raw sh_flags.
Section = namedtuple("Section", "name type flags address size data")
# addend: the relocation's own (RELA), or for REL the word the slot holds in the file, which
# is what the loader adds there; None when the slot lies in no loaded part of the file.
Relocation = namedtuple("Relocation", "offset type symbol addend")

SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
# Dynamic entries whose value is a string, by the attribute pyelftools reads it into.
_DYNAMIC_TEXTS = {"DT_NEEDED": "needed", "DT_SONAME": "soname", "DT_RPATH": "rpath", "DT_RUNPATH": "runpath"}


class NotAnElf(ValueError):
    """The bytes are no ELF file that can be read; the message names the file."""


def parse(data, path, full=True):
    """The ElfFile of data; raises bounded_read.Unreadable when the headers point outside
    it, and the format library's errors when it is otherwise damaged."""
    elf_bounds.check(data)
    elf = ELFFile(io.BytesIO(data))
    needs, symbols = _version_needs(elf), []
    version_needs = [(library, name) for library, name, _ in needs]
    versions = _symbol_versions(elf, needs)
    library_of = {name: library for library, name in version_needs}
    # A debug file keeps .dynsym as an empty placeholder (SHT_NOBITS): no symbols then.
    dynsym = elf.get_section_by_name(".dynsym")
    for index, sym in enumerate(dynsym.iter_symbols() if isinstance(dynsym, SymbolTableSection) else ()):
        if index:
            version = versions.get(index)
            symbols.append(Symbol(index, sym.name, sym["st_info"]["type"], sym["st_info"]["bind"],
                                  sym["st_other"]["visibility"], sym["st_shndx"], sym["st_size"], sym["st_value"],
                                  version, library_of.get(version)))
    dynamic = _dynamic(elf)
    sections = [_section(s, full) for s in elf.iter_sections()]
    link = section_named(sections, ".gnu_debuglink")
    return ElfFile(
        path, elf["e_machine"], elf.elfclass, symbols,
        [text for tag, _, text in dynamic if tag == "DT_NEEDED"], version_needs, _bound_versions(symbols, version_needs),
        dynamic, next((text for tag, _, text in dynamic if tag == "DT_SONAME"), None),
        _build_id(elf), debug_link(link.data) if link is not None else None,
        [Segment(s["p_type"], s["p_vaddr"], s["p_memsz"], s["p_flags"]) for s in elf.iter_segments()],
        sections if full else [], list(_relocations(elf, data)) if full else [], _function_names(elf) if full else None)


def read(path, limit=bounded_read.DELIVERABLE_LIMIT, full=True):
    """The ElfFile of the file at path, read whole (at most limit bytes)."""
    return parse(bounded_read.read_regular(path, limit), path, full)


def load(data, path, full=True):
    """parse(), with every way the bytes fail to be an ELF file raised as NotAnElf; with
    data None, the file at path is read first, and a file that cannot be read is one too."""
    try:
        return parse(bounded_read.read_regular(path) if data is None else data, path, full)
    except (ELFError, EOFError, OSError, bounded_read.Unreadable) as e:
        raise NotAnElf("%s: not a readable ELF shared object (%s)" % (path, e)) from e


def _version_needs(elf):
    """(library, version name, version index) of each entry of .gnu.version_r, in order: the
    one walk of the needed versions."""
    found = []
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for verneed, auxiliaries in section.iter_versions():
                found += [(verneed.name, aux.name, aux["vna_other"]) for aux in auxiliaries]
    return found


def _symbol_versions(elf, needs):
    """Index in .dynsym -> required version name (the indices of .gnu.version into needs)."""
    versym = elf.get_section_by_name(".gnu.version")
    if versym is None or not needs:
        return {}
    names = {index: name for _, name, index in needs}
    found = {}
    for index, entry in enumerate(versym.iter_symbols()):
        ndx = entry["ndx"]
        if isinstance(ndx, int) and ndx in names:
            found[index] = names[ndx]
    return found


def _bound_versions(symbols, version_needs):
    found = {(library, name): set() for library, name in version_needs}
    for symbol in symbols:
        if not defined(symbol) and symbol.library is not None:
            found[(symbol.library, symbol.version)].add(symbol.name)
    return {key: sorted(names) for key, names in found.items()}


def _dynamic(elf):
    for section in elf.iter_sections():
        if isinstance(section, DynamicSection):
            return [(tag.entry.d_tag, tag.entry.d_val, getattr(tag, _DYNAMIC_TEXTS.get(tag.entry.d_tag, ""), None))
                    for tag in section.iter_tags()]
    return []


def _section(section, full):
    # Without full, only the debug link's contents are kept.
    wanted = full or section.name == ".gnu_debuglink"
    data = section.data() if wanted and section["sh_type"] != "SHT_NOBITS" else b""
    return Section(section.name, section["sh_type"], section["sh_flags"], section["sh_addr"], section["sh_size"], data)


def _relocations(elf, data):
    for section in elf.iter_sections():
        if isinstance(section, RelocationSection):
            for reloc in section.iter_relocations():
                offset = reloc["r_offset"]
                addend = reloc["r_addend"] if reloc.is_RELA() else _word_at(elf, data, offset)
                yield Relocation(offset, reloc["r_info_type"], reloc["r_info_sym"], addend)


def _word_at(elf, data, address):
    """The little-endian word of the file's class at the loaded address, or None when the
    file holds no bytes there."""
    size = elf.elfclass // 8
    at = next(elf.address_offsets(address, size), None)
    if at is None or at + size > len(data):
        return None
    return int.from_bytes(data[at:at + size], "little")


def _function_names(elf):
    """Address -> name of the defined functions in .symtab (the first at each address), or None."""
    symtab = elf.get_section_by_name(".symtab")
    if not isinstance(symtab, SymbolTableSection):
        return None
    names = {}
    for sym in symtab.iter_symbols():
        if sym["st_info"]["type"] == "STT_FUNC" and sym["st_shndx"] != "SHN_UNDEF":
            names.setdefault(sym["st_value"], sym.name)
    return names


def _build_id(elf):
    for section in elf.iter_sections():
        if section["sh_type"] == "SHT_NOTE":
            for note in section.iter_notes():
                if note["n_type"] == "NT_GNU_BUILD_ID":
                    return note["n_desc"]
    return None


def build_id_of(path):
    """The GNU build ID of the file at path as hex, or None (no ELF file, or no build ID)."""
    data = bounded_read.read_regular(path)
    return parse(data, path, full=False).build_id if data.startswith(MAGIC) else None


def defined(symbol):
    """Whether the dynamic symbol is defined in the file, not bound from another one."""
    return symbol.section != "SHN_UNDEF"


def section_named(sections, name):
    return next((s for s in sections if s.name == name), None)
