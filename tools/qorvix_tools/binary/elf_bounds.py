"""Whether an ELF file's headers lie within it: the ELF header's counts and offsets, every
program header's and every section header's file range, and the indices between them. A
parser reads such fields as they come, so a file whose e_phnum says 0xffff would otherwise
pass every check that does not happen to walk the program headers, although no loader
takes it."""

import struct
from collections import namedtuple

from .bounded_read import HEADER_LIMIT
from .header_bounds import range_fault, refuse, table_fault

# What one ELF class lays out: the header after e_ident, one program header, one section
# header, as struct formats without their byte order, and the fields read from each.
Layout = namedtuple("Layout", "header program section")
# What faults() read of a sound file, for the reader: the byte order, the class (32 or 64), the
# ELF header, the program and section headers as dicts of their fields, and the index of the
# section names' section.
Headers = namedtuple("Headers", "order elf_class header segments sections names_index")
HEADER_FIELDS = ("e_type e_machine e_version e_entry e_phoff e_shoff e_flags e_ehsize "
                 "e_phentsize e_phnum e_shentsize e_shnum e_shstrndx").split()
LAYOUTS = {
    1: Layout("HHIIIIIHHHHHH", ("IIIIIIII", "p_type p_offset p_vaddr p_paddr p_filesz p_memsz p_flags p_align"),
              ("IIIIIIIIII", "sh_name sh_type sh_flags sh_addr sh_offset sh_size sh_link sh_info sh_addralign sh_entsize")),
    2: Layout("HHIQQQIHHHHHH", ("IIQQQQQQ", "p_type p_flags p_offset p_vaddr p_paddr p_filesz p_memsz p_align"),
              ("IIQQQQIIQQ", "sh_name sh_type sh_flags sh_addr sh_offset sh_size sh_link sh_info sh_addralign sh_entsize")),
}
BYTE_ORDERS = {1: "<", 2: ">"}
E_IDENT_SIZE = 16
EI_CLASS, EI_DATA = 4, 5
SHT_NULL, SHT_STRTAB, SHT_NOBITS = 0, 3, 8
# Sections that are tables of fixed-size entries: their size must be a whole number of them.
TABLE_TYPES = {2: "SHT_SYMTAB", 4: "SHT_RELA", 6: "SHT_DYNAMIC", 9: "SHT_REL", 11: "SHT_DYNSYM"}
SHN_XINDEX = 0xFFFF
# Sections whose sh_link names the string table their names are read from.
STRING_LINKED_TYPES = {2: "SHT_SYMTAB", 6: "SHT_DYNAMIC", 11: "SHT_DYNSYM", 0x6FFFFFFD: "SHT_GNU_verdef",
                       0x6FFFFFFE: "SHT_GNU_verneed"}


def _records(data, order, layout, offset, count):
    fmt, names = layout
    size = struct.calcsize(order + fmt)
    return [dict(zip(names.split(), struct.unpack_from(order + fmt, data, offset + i * size))) for i in range(count)]


def faults(data):
    """What in the headers points outside the file, each fault naming its field; [] when sound."""
    return _examine(data)[0]


def _examine(data):
    """(faults, Headers or None)."""
    size = len(data)
    if size < E_IDENT_SIZE:
        return ["e_ident: the file has %d bytes, fewer than the %d of the identification" % (size, E_IDENT_SIZE)], None
    elf_class, byte_order = data[EI_CLASS], data[EI_DATA]
    if elf_class not in LAYOUTS:
        return ["EI_CLASS %d is neither 1 (32-bit) nor 2 (64-bit)" % elf_class], None
    if byte_order not in BYTE_ORDERS:
        return ["EI_DATA %d is neither 1 (little-endian) nor 2 (big-endian)" % byte_order], None
    order, layout = BYTE_ORDERS[byte_order], LAYOUTS[elf_class]
    header_size = E_IDENT_SIZE + struct.calcsize(order + layout.header)
    if size < header_size:
        return ["ELF header: the file has %d bytes, fewer than the header's %d" % (size, header_size)], None
    header = dict(zip(HEADER_FIELDS, struct.unpack_from(order + layout.header, data, E_IDENT_SIZE)))
    found = []
    if header["e_ehsize"] != header_size:
        found.append("e_ehsize %d, expected %d" % (header["e_ehsize"], header_size))
    program_faults, segments = _program_header_faults(data, order, layout, header)
    section_faults, sections, names_index = _section_header_faults(data, order, layout, header)
    found += program_faults + section_faults
    return found, Headers(order, 32 * elf_class, header, segments, sections, names_index)


def _table_faults(data, order, header, offset_field, count_field, count, size_field, entry_format, what):
    """Whether count entries of the layout entry_format at header[offset_field] fit the file."""
    entry_size = struct.calcsize(order + entry_format)
    if header[size_field] != entry_size:
        return ["%s %d, expected %d" % (size_field, header[size_field], entry_size)]
    return table_fault(count_field, count, "%s at %s" % (what, offset_field), header[offset_field], entry_size,
                       len(data))


def _count_faults(field, count, kind):
    """More headers than the tools read: a fault of the count, before a record is made of each."""
    if count > HEADER_LIMIT:
        return ["%s %d: more %s headers than the %d the tools read" % (field, count, kind, HEADER_LIMIT)]
    return []


def _program_header_faults(data, order, layout, header):
    count = header["e_phnum"]
    if not count:
        return [], []
    found = _table_faults(data, order, header, "e_phoff", "e_phnum", count, "e_phentsize", layout.program[0],
                          "program headers") or _count_faults("e_phnum", count, "program")
    if found:
        return found, []
    segments = _records(data, order, layout.program, header["e_phoff"], count)
    for index, segment in enumerate(segments):
        if segment["p_filesz"]:
            found += range_fault("program header %d (type 0x%x)" % (index, segment["p_type"]), "p_offset",
                                 segment["p_offset"], "p_filesz", segment["p_filesz"], len(data))
    return found, segments


def _section_header_faults(data, order, layout, header):
    if not header["e_shoff"]:
        return [], [], None
    table = (data, order, header, "e_shoff", "e_shnum")
    found = _table_faults(*table, header["e_shnum"] or 1, "e_shentsize", layout.section[0], "section headers")
    if found:
        return found, [], None
    first = _records(data, order, layout.section, header["e_shoff"], 1)[0]
    # With 0xff00 sections or more, e_shnum is 0 and the first section header holds the count.
    count = header["e_shnum"] or first["sh_size"]
    if not header["e_shnum"]:
        found = _table_faults(*table, count, "e_shentsize", layout.section[0], "section headers")
    found = found or _count_faults("e_shnum" if header["e_shnum"] else "section header 0's sh_size (e_shnum 0)",
                                   count, "section")
    if found or not count:
        return found, [], None
    sections = _records(data, order, layout.section, header["e_shoff"], count)
    names_index = first["sh_link"] if header["e_shstrndx"] == SHN_XINDEX else header["e_shstrndx"]
    if names_index >= count:
        return ["e_shstrndx %d: there are only %d sections" % (names_index, count)], [], None
    if sections[names_index]["sh_type"] != SHT_STRTAB:
        found.append("e_shstrndx %d names a section of type 0x%x, not a string table (SHT_STRTAB)"
                     % (names_index, sections[names_index]["sh_type"]))
    names_size = sections[names_index]["sh_size"]
    for index, section in enumerate(sections):
        where = "section header %d" % index
        if section["sh_type"] not in (SHT_NULL, SHT_NOBITS):
            found += range_fault(where, "sh_offset", section["sh_offset"], "sh_size", section["sh_size"], len(data))
        if index and section["sh_name"] >= names_size:
            found.append("%s: sh_name %d lies past the section names' %d bytes" % (where, section["sh_name"], names_size))
        if index and section["sh_link"] >= count:
            found.append("%s: sh_link %d, but there are only %d sections" % (where, section["sh_link"], count))
        kind = TABLE_TYPES.get(section["sh_type"])
        if kind and (not section["sh_entsize"] or section["sh_size"] % section["sh_entsize"]):
            found.append("%s (%s): sh_size 0x%x is not a whole number of entries of sh_entsize %d"
                         % (where, kind, section["sh_size"], section["sh_entsize"]))
        kind = STRING_LINKED_TYPES.get(section["sh_type"])
        if kind and section["sh_link"] < count and sections[section["sh_link"]]["sh_type"] != SHT_STRTAB:
            found.append("%s (%s): sh_link %d names a section of type 0x%x, not a string table (SHT_STRTAB)"
                         % (where, kind, section["sh_link"], sections[section["sh_link"]]["sh_type"]))
    return found, sections, names_index


def check(data):
    """Raises Unreadable naming every field that points outside the file."""
    read_headers(data)


def read_headers(data):
    """The Headers of a file whose headers lie within it; raises Unreadable naming every field
    that points outside it."""
    found, headers = _examine(data)
    refuse("ELF", found)
    return headers
