"""The one reader of ELF files: a file's bytes are parsed once, after their headers are known
to lie within them (elf_bounds.py), into one ElfFile record that every check, the facts shown
and the platform policy read. Field names are pyelftools' (its tables of the ELF standard's
names); the tables themselves are read here, each entry within its section, so that no count
or link a header declares can make the reader walk, or hold, more than the file gives:
every walk is charged to one budget of entries and every section kept to one of bytes
(bounded_read.ENTRY_LIMIT, HELD_LIMIT), and a chain that leaves its section, revisits an
entry or runs past its count is refused, naming the field.

The record holds the dynamic symbols with their versions and the libraries those come from,
the needed libraries, the build ID and debug link, and what the checks look at: segments,
dynamic tags, relocations, sections with their contents, and the names of .symtab's
functions. A reference library (the interpreter's own, tens of MiB) is read for its loader
facts only (full=False): no relocations, section contents or .symtab.
"""

import bisect
import struct
from collections import namedtuple

from elftools.elf import enums

from . import bounded_read, elf_bounds
from .debug_files import debug_link

MAGIC = b"\x7fELF"

# path: where the bytes came from (a file, or a wheel member's name).
# machine: e_machine ("EM_X86_64"); elf_class: 32 or 64; byte_order: "little" or "big"
# (EI_DATA), the order every table and word of the file is read in; flags: e_flags.
# symbols: .dynsym without its null entry. needed: DT_NEEDED in order.
# version_needs: (library, version name) of .gnu.version_r in order.
# versions: {(library, version name): sorted names of the undefined symbols bound to it}.
# dynamic: (tag, value, text) of each dynamic entry; text is the string of those that name one.
# soname: DT_SONAME or None. build_id: hex or None. debug_link: (file name, CRC-32) or None.
# The rest is empty for a file read with full=False.
ElfFile = namedtuple("ElfFile", "path machine elf_class byte_order flags symbols needed version_needs versions "
                                "dynamic soname build_id debug_link segments sections relocations function_names")
# One entry of .dynsym, with its index (relocations refer to symbols by index); version and
# library are those of .gnu.version / .gnu.version_r, or None.
Symbol = namedtuple("Symbol", "index name type bind visibility section size value version library")
# align: p_align.
Segment = namedtuple("Segment", "type address memory_size flags align")
# data is the section's contents (b"" for SHT_NOBITS), flags the raw sh_flags.
Section = namedtuple("Section", "name type flags address size data")
# addend: the relocation's own (RELA), or for REL the word the slot holds in the file, which
# is what the loader adds there; None when the slot lies in no loaded part of the file.
Relocation = namedtuple("Relocation", "offset type symbol addend")

SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHT_SYMTAB, SHT_RELA, SHT_DYNAMIC, SHT_NOTE, SHT_NOBITS, SHT_REL, SHT_DYNSYM = 2, 4, 6, 7, 8, 9, 11
SHT_GNU_VERNEED, SHT_GNU_VERSYM = 0x6FFFFFFE, 0x6FFFFFFF
PT_LOAD = 1
STT_FUNC = 2
DT_NULL = 0
NT_GNU_BUILD_ID = 3
# The versions of .gnu.version that name no needed version: local and global.
VER_NDX_NAMED_FROM = 2
# Dynamic entries whose value is a string in the dynamic section's string table.
_DYNAMIC_TEXTS = frozenset({"DT_NEEDED", "DT_SONAME", "DT_RPATH", "DT_RUNPATH"})

# struct formats (without byte order) of the table entries, per class, and their fields' order.
SYMBOL_FORMATS = {32: "IIIBBH", 64: "IBBHQQ"}  # 32: name value size info other shndx; 64: name info other shndx value size
DYNAMIC_FORMATS = {32: "iI", 64: "qQ"}
RELOCATION_FORMATS = {(32, SHT_REL): "II", (32, SHT_RELA): "IIi", (64, SHT_REL): "QQ", (64, SHT_RELA): "QQq"}
VERNEED_FORMAT = "HHIII"  # vn_version vn_cnt vn_file vn_aux vn_next
VERNAUX_FORMAT = "IHHII"  # vna_hash vna_flags vna_other vna_name vna_next
NOTE_FORMAT = "III"  # n_namesz n_descsz n_type
# The byte order of a struct format by its name, as int.from_bytes takes it.
BYTE_ORDER_NAMES = {"<": "little", ">": "big"}
# The struct mark of a byte order by its name, for words read by struct in a file's order.
STRUCT_ORDERS = {name: mark for mark, name in BYTE_ORDER_NAMES.items()}


def _decoding(mapping):
    """Value -> name of one of pyelftools' tables (the last name of a value wins, as there)."""
    return {value: name for name, value in mapping.items() if name != "_default_"}


MACHINES = _decoding(enums.ENUM_E_MACHINE)
SYMBOL_TYPES = _decoding(enums.ENUM_ST_INFO_TYPE)
SYMBOL_BINDS = _decoding(enums.ENUM_ST_INFO_BIND)
VISIBILITIES = _decoding(enums.ENUM_ST_VISIBILITY)
SPECIAL_SECTIONS = _decoding(enums.ENUM_ST_SHNDX)
# The tables of section, segment and dynamic entry types that depend on the machine, as
# pyelftools chooses them.
SECTION_TYPES = {machine: _decoding(table) for machine, table in (
    (None, enums.ENUM_SH_TYPE_BASE), ("EM_ARM", enums.ENUM_SH_TYPE_ARM), ("EM_X86_64", enums.ENUM_SH_TYPE_AMD64),
    ("EM_MIPS", enums.ENUM_SH_TYPE_MIPS))}
SEGMENT_TYPES = {machine: _decoding(table) for machine, table in (
    (None, enums.ENUM_P_TYPE_BASE), ("EM_ARM", enums.ENUM_P_TYPE_ARM), ("EM_AARCH64", enums.ENUM_P_TYPE_AARCH64),
    ("EM_MIPS", enums.ENUM_P_TYPE_MIPS))}


def _dynamic_tags(machine):
    table = dict(enums.ENUM_D_TAG_COMMON)
    table.update(enums.ENUMMAP_EXTRA_D_TAG_MACHINE.get(machine, {}))
    return _decoding(table)


def _by_machine(tables, machine):
    return tables.get(machine, tables[None])


class NotAnElf(ValueError):
    """The bytes are no ELF file that can be read; the message names the file."""


# What the walks of one file share: its bytes and headers, the section names, and the budgets.
_File = namedtuple("_File", "data headers names entries held")


def parse(data, path, full=True):
    """The ElfFile of data; raises bounded_read.Unreadable naming the field when the headers
    point outside it or a table is damaged, or when the file would take more than the caps."""
    headers = elf_bounds.read_headers(data)
    f = _File(data, headers, [], bounded_read.Budget(bounded_read.ENTRY_LIMIT, "table entries"),
              bounded_read.Budget(bounded_read.HELD_LIMIT, "bytes of section contents"))
    f.names.extend(_section_names(f))
    machine = MACHINES.get(headers.header["e_machine"], headers.header["e_machine"])
    needs = _version_needs(f)
    version_needs = [(library, name) for library, name, _ in needs]
    library_of = {name: library for library, name in version_needs}
    symbols = _dynamic_symbols(f, {index: name for _, name, index in needs if index >= VER_NDX_NAMED_FROM})
    symbols = [s._replace(library=library_of.get(s.version)) for s in symbols]
    dynamic = _dynamic(f, machine)
    sections = _sections(f, machine, full)
    link = section_named(sections, ".gnu_debuglink")
    return ElfFile(
        path, machine, headers.elf_class, BYTE_ORDER_NAMES[headers.order], headers.header["e_flags"], symbols,
        [text for tag, _, text in dynamic if tag == "DT_NEEDED"], version_needs, _bound_versions(symbols, version_needs),
        dynamic, next((text for tag, _, text in dynamic if tag == "DT_SONAME"), None),
        _build_id(f), debug_link(link.data, headers.order) if link is not None and link.type != "SHT_NOBITS" else None,
        [Segment(_by_machine(SEGMENT_TYPES, machine).get(s["p_type"], s["p_type"]), s["p_vaddr"], s["p_memsz"],
                 s["p_flags"], s["p_align"]) for s in headers.segments],
        sections if full else [], _relocations(f) if full else [], _function_names(f) if full else None)


def read(path, limit=bounded_read.DELIVERABLE_LIMIT, full=True):
    """The ElfFile of the file at path, read whole (at most limit bytes)."""
    return parse(bounded_read.read_regular(path, limit), path, full)


def load(data, path, full=True):
    """parse(), with every way the bytes fail to be an ELF file raised as NotAnElf; with
    data None, the file at path is read first, and a file that cannot be read is one too."""
    try:
        return parse(bounded_read.read_regular(path) if data is None else data, path, full)
    except (OSError, bounded_read.Unreadable) as e:
        raise NotAnElf("%s: not a readable ELF shared object (%s)" % (path, e)) from e
    except Exception as e:  # a fault of the reader, never meant to be reached: the tests' mutations show it is not
        raise NotAnElf("%s: the reader failed on it (%s: %s), a fault of the reader, not a verdict on the file"
                       % (path, type(e).__name__, e)) from e


def _where(f, index):
    """A section header by its index, with its name once the names are read."""
    return "section header %d (%s)" % (index, f.names[index]) if index < len(f.names) else "section header %d" % index


def _string(f, table_index, offset, what):
    """The NUL-terminated string at offset in the string table of section table_index."""
    table = f.headers.sections[table_index]
    if table["sh_type"] == SHT_NOBITS or offset >= table["sh_size"]:
        raise bounded_read.Unreadable("damaged ELF tables: %s 0x%x lies past the %d bytes of %s"
                                      % (what, offset, 0 if table["sh_type"] == SHT_NOBITS else table["sh_size"],
                                         _where(f, table_index)))
    start = table["sh_offset"] + offset
    end = f.data.find(b"\0", start, table["sh_offset"] + table["sh_size"])
    if end < 0:
        raise bounded_read.Unreadable("damaged ELF tables: %s 0x%x: the string runs past the end of %s, with no NUL"
                                      % (what, offset, _where(f, table_index)))
    return f.data[start:end].decode("utf-8", "replace")


def _section_names(f):
    names_index = f.headers.names_index
    found = []
    for index, section in enumerate(f.headers.sections):
        if index == 0 and section["sh_name"] == 0:
            found.append("")
            continue
        found.append(_string(f, names_index, section["sh_name"], "section header %d: sh_name" % index))
    return found


def _entries(f, index, fmt):
    """The entries of section index as tuples of fmt, charged to the entry budget; a section
    whose sh_entsize is not the entry's size is refused."""
    section = f.headers.sections[index]
    layout = struct.Struct(f.headers.order + fmt)
    if section["sh_entsize"] != layout.size:
        raise bounded_read.Unreadable("damaged ELF tables: %s: sh_entsize %d, expected %d"
                                      % (_where(f, index), section["sh_entsize"], layout.size))
    count = section["sh_size"] // layout.size
    f.entries.take(count, "%s with %d entries" % (_where(f, index), count))
    start = section["sh_offset"]
    return layout.iter_unpack(memoryview(f.data)[start:start + count * layout.size])


def _of_type(f, kind, name=None):
    """Indices of the sections of sh_type kind (and of that name, if given)."""
    return [i for i, s in enumerate(f.headers.sections) if s["sh_type"] == kind and (name is None or f.names[i] == name)]


def _symbol_fields(f, entry):
    """(st_name, st_info, st_other, st_shndx, st_value, st_size) of one entry, whatever the class."""
    if f.headers.elf_class == 32:
        name, value, size, info, other, shndx = entry
        return name, info, other, shndx, value, size
    return entry


def _dynamic_symbols(f, version_names):
    """.dynsym without its null entry, with each symbol's required version (None for the rest)."""
    found = _of_type(f, SHT_DYNSYM, ".dynsym") + _of_type(f, SHT_SYMTAB, ".dynsym")
    if not found:
        return []
    index = found[0]
    link = f.headers.sections[index]["sh_link"]
    versions = _symbol_version_indices(f)
    symbols = []
    for number, entry in enumerate(_entries(f, index, SYMBOL_FORMATS[f.headers.elf_class])):
        if not number:
            continue
        name, info, other, shndx, value, size = _symbol_fields(f, entry)
        text = _string(f, link, name, ".dynsym entry %d: st_name" % number) if name else ""
        version = version_names.get(versions[number]) if number < len(versions) else None
        symbols.append(Symbol(number, text, SYMBOL_TYPES.get(info & 0xF, info & 0xF), SYMBOL_BINDS.get(info >> 4, info >> 4),
                              VISIBILITIES.get(other & 0x7, other & 0x7), SPECIAL_SECTIONS.get(shndx, shndx), size, value,
                              version, None))
    return symbols


def _symbol_version_indices(f):
    """The version index of each .dynsym entry, from .gnu.version ([] without one)."""
    found = _of_type(f, SHT_GNU_VERSYM, ".gnu.version")
    return [ndx for (ndx,) in _entries(f, found[0], "H")] if found else []


def _version_needs(f):
    """(library, version name, version index) of each entry of .gnu.version_r, in order: the
    one walk of the needed versions, along vn_next and vna_next within the section, as many
    as sh_info and each vn_cnt say; a chain that leaves the section, stops short of its count
    (a next of 0 would revisit its entry) or goes on past it is refused, naming the field."""
    found = []
    verneed, vernaux = struct.Struct(f.headers.order + VERNEED_FORMAT), struct.Struct(f.headers.order + VERNAUX_FORMAT)
    for index in _of_type(f, SHT_GNU_VERNEED):
        section, where = f.headers.sections[index], _where(f, index)
        base, size, count, strings = section["sh_offset"], section["sh_size"], section["sh_info"], section["sh_link"]

        def refuse(text, *args):
            raise bounded_read.Unreadable("damaged ELF tables: %s: " % where + text % args)

        if count * verneed.size > size:
            refuse("sh_info %d: that many needed files of %d bytes do not fit the section's sh_size %d",
                   count, verneed.size, size)
        f.entries.take(count, "%s with sh_info %d" % (where, count))
        at = 0
        for n in range(count):
            if at + verneed.size > size:
                refuse("Verneed %d at offset 0x%x (vn_next of the one before) runs past the section's %d bytes",
                       n, at, size)
            _, vn_cnt, vn_file, vn_aux, vn_next = verneed.unpack_from(f.data, base + at)
            if vn_cnt * vernaux.size > size:
                refuse("Verneed %d: vn_cnt %d: that many versions of %d bytes do not fit the section's %d bytes",
                       n, vn_cnt, vernaux.size, size)
            f.entries.take(vn_cnt, "%s: Verneed %d with vn_cnt %d" % (where, n, vn_cnt))
            library = _string(f, strings, vn_file, "%s: Verneed %d: vn_file" % (where, n))
            aux_at = at + vn_aux
            for k in range(vn_cnt):
                if aux_at + vernaux.size > size:
                    refuse("Verneed %d: Vernaux %d at offset 0x%x (%s) runs past the section's %d bytes",
                           n, k, aux_at, "vn_aux" if not k else "vna_next of the one before", size)
                _, _, vna_other, vna_name, vna_next = vernaux.unpack_from(f.data, base + aux_at)
                name = _string(f, strings, vna_name, "%s: Verneed %d: Vernaux %d: vna_name" % (where, n, k))
                found.append((library, name, vna_other))
                _chain_step(refuse, "Verneed %d: Vernaux %d: vna_next" % (n, k), vna_next, k, vn_cnt, "vn_cnt", aux_at)
                aux_at += vna_next
            _chain_step(refuse, "Verneed %d: vn_next" % n, vn_next, n, count, "sh_info", at)
            at += vn_next
    return found


def _chain_step(refuse, field, step, number, count, count_field, at):
    """Refuses a next field of 0 before the last of count entries (the walk would revisit the
    entry at offset at), or one that goes on after the last."""
    if number + 1 < count and not step:
        refuse("%s 0 before the last of %s %d: the chain would revisit offset 0x%x", field, count_field, count, at)
    if number + 1 == count and step:
        refuse("%s %d after the last of %s %d: the chain runs past its count", field, step, count_field, count)


def _bound_versions(symbols, version_needs):
    found = {(library, name): set() for library, name in version_needs}
    for symbol in symbols:
        if not defined(symbol) and symbol.library is not None:
            found[(symbol.library, symbol.version)].add(symbol.name)
    return {key: sorted(names) for key, names in found.items()}


def _dynamic(f, machine):
    """(tag, value, text) of the first dynamic section's entries, up to and with DT_NULL."""
    found = _of_type(f, SHT_DYNAMIC)
    if not found:
        return []
    index, tags = found[0], _dynamic_tags(machine)
    entries = []
    for number, (tag, value) in enumerate(_entries(f, index, DYNAMIC_FORMATS[f.headers.elf_class])):
        name = tags.get(tag, tag)
        text = None
        if name in _DYNAMIC_TEXTS:
            text = _string(f, f.headers.sections[index]["sh_link"], value,
                           "%s: entry %d (%s): d_val" % (_where(f, index), number, name))
        entries.append((name, value, text))
        if tag == DT_NULL:
            return entries
    raise bounded_read.Unreadable("damaged ELF tables: %s: none of its %d entries is DT_NULL, which ends them"
                                  % (_where(f, index), len(entries)))


def _sections(f, machine, full):
    types, found = _by_machine(SECTION_TYPES, machine), []
    for index, s in enumerate(f.headers.sections):
        data = b""
        # Without full, only the debug link's contents are kept.
        if (full or f.names[index] == ".gnu_debuglink") and s["sh_type"] != SHT_NOBITS:
            f.held.take(s["sh_size"], "%s with sh_size %d" % (_where(f, index), s["sh_size"]))
            data = f.data[s["sh_offset"]:s["sh_offset"] + s["sh_size"]]
        found.append(Section(f.names[index], types.get(s["sh_type"], s["sh_type"]), s["sh_flags"], s["sh_addr"],
                             s["sh_size"], data))
    return found


def _relocations(f):
    loads = sorted((s["p_vaddr"], s["p_offset"], s["p_filesz"]) for s in f.headers.segments if s["p_type"] == PT_LOAD)
    starts = [address for address, _, _ in loads]
    found = []
    for index, s in enumerate(f.headers.sections):
        if s["sh_type"] not in (SHT_REL, SHT_RELA):
            continue
        rela = s["sh_type"] == SHT_RELA
        for entry in _entries(f, index, RELOCATION_FORMATS[(f.headers.elf_class, s["sh_type"])]):
            offset, info = entry[0], entry[1]
            kind, symbol = (info & 0xFF, info >> 8) if f.headers.elf_class == 32 else (info & 0xFFFFFFFF, info >> 32)
            found.append(Relocation(offset, kind, symbol, entry[2] if rela else _word_at(f, loads, starts, offset)))
    return found


def _word_at(f, loads, starts, address):
    """The word of the file's class and byte order at the loaded address, or None when the
    file holds no bytes there."""
    size = f.headers.elf_class // 8
    at = bisect.bisect_right(starts, address) - 1
    if at < 0:
        return None
    start, offset, file_size = loads[at]
    if address + size > start + file_size:
        return None
    at = offset + address - start
    return int.from_bytes(f.data[at:at + size], BYTE_ORDER_NAMES[f.headers.order])


def _function_names(f):
    """Address -> name of the defined functions in .symtab (the first at each address), or None."""
    found = _of_type(f, SHT_SYMTAB, ".symtab")
    if not found:
        return None
    index = found[0]
    link = f.headers.sections[index]["sh_link"]
    names = {}
    for number, entry in enumerate(_entries(f, index, SYMBOL_FORMATS[f.headers.elf_class])):
        name, info, _, shndx, value, _ = _symbol_fields(f, entry)
        if info & 0xF == STT_FUNC and shndx != 0 and value not in names:
            names[value] = _string(f, link, name, ".symtab entry %d: st_name" % number) if name else ""
    return names


def _build_id(f):
    """The desc of the first GNU build-ID note of the note sections, as hex, or None; each note
    is read within its section."""
    layout = struct.Struct(f.headers.order + NOTE_FORMAT)
    for index in _of_type(f, SHT_NOTE):
        section = f.headers.sections[index]
        at, end = section["sh_offset"], section["sh_offset"] + section["sh_size"]
        while at + layout.size <= end:
            f.entries.take(1, "a note of %s" % _where(f, index))
            namesz, descsz, kind = layout.unpack_from(f.data, at)
            name_at = at + layout.size
            desc_at = name_at + (namesz + 3) // 4 * 4
            following = desc_at + (descsz + 3) // 4 * 4
            if following > end:
                raise bounded_read.Unreadable("damaged ELF tables: %s: the note at offset 0x%x with n_namesz %d and "
                                              "n_descsz %d runs past the section's end"
                                              % (_where(f, index), at - section["sh_offset"], namesz, descsz))
            if namesz and f.data[name_at + namesz - 1]:
                raise bounded_read.Unreadable("damaged ELF tables: %s: the note at offset 0x%x: its name of n_namesz %d "
                                              "does not end in a NUL" % (_where(f, index), at - section["sh_offset"],
                                                                         namesz))
            if kind == NT_GNU_BUILD_ID and f.data[name_at:name_at + namesz].rstrip(b"\0") == b"GNU":
                return f.data[desc_at:desc_at + descsz].hex()
            at = following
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
