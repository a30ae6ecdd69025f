"""Tiny ELF files made by code: shared objects of an ELF header, section contents and section
headers, such as the 416-byte file whose needed-version chain once ran without end, made for
the readers' refusals of damaged tables; and library(), one file of every table the reader
reads, laid out alike in either class and byte order. They are ELF64 x86-64 little-endian
files unless built otherwise. The fields are packed here from the ELF standard's layouts,
apart from the reader's own, so that a layout the reader gets wrong shows."""

import struct
from collections import namedtuple

ELF64_HEADER = struct.Struct("<16sHHIQQQIHHHHHH")
ELF64_SECTION = struct.Struct("<IIQQQQIIQQ")
# Per class: the ELF header, one program header and one section header, as struct formats
# without their byte order, and how the fields of a program header are ordered in it.
HEADER_FORMATS = {64: "16sHHIQQQIHHHHHH", 32: "16sHHIIIIIHHHHHH"}
PROGRAM_FORMATS = {64: "IIQQQQQQ", 32: "IIIIIIII"}
SECTION_FORMATS = {64: "IIQQQQIIQQ", 32: "IIIIIIIIII"}
PROGRAM_FIELDS = {64: "p_type p_flags p_offset p_vaddr p_paddr p_filesz p_memsz p_align",
                  32: "p_type p_offset p_vaddr p_paddr p_filesz p_memsz p_flags p_align"}
SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_RELA, SHT_DYNAMIC, SHT_NOTE, SHT_REL, SHT_DYNSYM = 1, 2, 3, 4, 6, 7, 9, 11
SHT_INIT_ARRAY, SHT_GNU_VERNEED, SHT_GNU_VERSYM = 14, 0x6FFFFFFE, 0x6FFFFFFF
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 0x1, 0x2, 0x4
ET_DYN, EM_386, EM_X86_64 = 3, 3, 62
PT_LOAD, PF_R, PF_W, PF_X = 1, 0x4, 0x2, 0x1
# EI_CLASS of each class, and EI_DATA of each byte order, as struct writes it.
EI_CLASS = {32: 1, 64: 2}
EI_DATA = {"<": 1, ">": 2}
# Where e_phoff and e_phentsize (e_phnum follows it) lie, and one program header's size.
E_PHOFF_AT, E_PHENTSIZE_AT, ELF64_PROGRAM_SIZE = 32, 54, 56
VERNEED = struct.Struct("<HHIII")  # vn_version vn_cnt vn_file vn_aux vn_next
VERNAUX = struct.Struct("<IHHII")  # vna_hash vna_flags vna_other vna_name vna_next
# .dynstr of the tiny files: the library at 1, the version at 11.
TINY_STRINGS = b"\0libc.so.6\0GLIBC_2.2.5\0"
# The address of the one LOAD segment of a loaded file: not 0, so that an address read as a
# file offset (or one read in the wrong byte order) shows.
LOAD_ADDRESS = 0x10000


def _struct(order, fmt):
    return struct.Struct(order + fmt)


def layout(sections, elf_class=64, loaded=False):
    """The file offset of each section's contents (in the order of sections) as build()
    places them: after the ELF header and, when loaded, its one program header."""
    at = struct.calcsize("<" + HEADER_FORMATS[elf_class])
    if loaded:
        at += struct.calcsize("<" + PROGRAM_FORMATS[elf_class])
    offsets = []
    for s in sections:
        offsets.append(at)
        if "shares" not in s:
            at += len(s["data"]) + -len(s["data"]) % 8
    return offsets


def address_of(offset):
    """The address build() gives the contents at a file offset of a loaded file."""
    return LOAD_ADDRESS + offset


def build(sections, order="<", elf_class=64, machine=EM_X86_64, loaded=False):
    """The bytes of such a file. sections are dicts of name, type and data, and optionally
    link, info, entsize, flags, or shares (the index of an earlier section whose bytes this
    one covers, with size bytes of them), after the null section; .shstrtab comes last.
    order is the byte order of the headers ("<" little-endian, ">" big-endian), elf_class
    their class (32 or 64); the sections' data is written as given. A loaded file has one
    LOAD segment, which maps the whole file at LOAD_ADDRESS: each section lies at that
    address plus its offset (layout())."""
    file_header, program_header, section_header = (_struct(order, formats[elf_class]) for formats in (
        HEADER_FORMATS, PROGRAM_FORMATS, SECTION_FORMATS))
    names = b"\0" + b"".join(s["name"].encode() + b"\0" for s in sections) + b".shstrtab\0"
    every = sections + [{"name": ".shstrtab", "type": SHT_STRTAB, "data": names}]
    offsets = layout(every, elf_class, loaded)
    body, headers = bytearray(), [bytes(section_header.size)]
    placed, name_at = [], 1
    for s, offset in zip(every, offsets):
        if "shares" in s:
            offset, size = placed[s["shares"]][0], s["size"]
        else:
            size = len(s["data"])
            body += s["data"] + bytes(-len(s["data"]) % 8)
        placed.append((offset, size))
        address = address_of(offset) if loaded and s.get("flags", 0) & SHF_ALLOC else 0
        headers.append(section_header.pack(name_at, s["type"], s.get("flags", 0), address, offset, size,
                                           s.get("link", 0), s.get("info", 0), 8, s.get("entsize", 0)))
        name_at += len(s["name"]) + 1
    start = file_header.size + (program_header.size if loaded else 0)
    section_headers_at = start + len(body)
    size = section_headers_at + len(headers) * section_header.size
    program = b""
    if loaded:
        fields = dict(p_type=PT_LOAD, p_flags=PF_R | PF_W | PF_X, p_offset=0, p_vaddr=LOAD_ADDRESS,
                      p_paddr=LOAD_ADDRESS, p_filesz=size, p_memsz=size, p_align=0x1000)
        program = program_header.pack(*(fields[name] for name in PROGRAM_FIELDS[elf_class].split()))
    ident = b"\x7fELF" + bytes([EI_CLASS[elf_class], EI_DATA[order], 1]) + bytes(9)
    header = file_header.pack(ident, ET_DYN, machine, 1, 0, file_header.size if loaded else 0, section_headers_at, 0,
                              file_header.size, program_header.size if loaded else 0, 1 if loaded else 0,
                              section_header.size, len(headers), len(headers) - 1)
    return header + program + bytes(body) + b"".join(headers)


def version_needs(sh_info=1, vn_cnt=1, vn_aux=VERNEED.size, vn_next=0, vna_next=0, size=None):
    """A tiny file whose .gnu.version_r holds one Verneed and one Vernaux with these fields
    (padded to size bytes), the version chain the reader walks."""
    table = VERNEED.pack(1, vn_cnt, 1, vn_aux, vn_next) + VERNAUX.pack(0x09691A75, 0, 2, 11, vna_next)
    table += bytes((size or len(table)) - len(table))
    return build([{"name": ".dynstr", "type": SHT_STRTAB, "data": TINY_STRINGS},
                  {"name": ".gnu.version_r", "type": SHT_GNU_VERNEED, "data": table, "link": 1, "info": sh_info}])


def sharing(count, size):
    """A tiny file of one section of size bytes and count more that cover the same bytes."""
    return build([{"name": ".blob", "type": SHT_PROGBITS, "data": bytes(size)}]
                 + [{"name": ".blob%d" % i, "type": SHT_PROGBITS, "shares": 0, "size": size} for i in range(count)])


def many_program_headers(count):
    """A tiny file whose e_phnum says count, its program headers (all PT_NULL) within it."""
    data = bytearray(build([{"name": ".pad", "type": SHT_PROGBITS, "data": bytes(count * ELF64_PROGRAM_SIZE)}]))
    struct.pack_into("<Q", data, E_PHOFF_AT, ELF64_HEADER.size)
    struct.pack_into("<HH", data, E_PHENTSIZE_AT, ELF64_PROGRAM_SIZE, count)
    return bytes(data)


def _table(order, fmt, rows):
    return b"".join(struct.pack(order + fmt, *row) for row in rows)


def _strings(*names):
    """A string table of names, and each name's offset in it."""
    data, offsets = b"\0", {}
    for name in names:
        offsets[name] = len(data)
        data += name.encode() + b"\0"
    return data, offsets


def symbols(order, elf_class, entries):
    """Symbol table contents of entries (st_name, st_value, st_size, st_info, st_other,
    st_shndx), in the field order of each class."""
    if elf_class == 32:
        return _table(order, "IIIBBH", entries)
    return _table(order, "IBBHQQ", [(n, info, other, shndx, value, size) for n, value, size, info, other, shndx in entries])


def relocations(order, elf_class, entries, addends):
    """REL (addends None) or RELA contents of entries (r_offset, type, symbol index)."""
    info = [(symbol << 8 | kind) if elf_class == 32 else (symbol << 32 | kind) for _, kind, symbol in entries]
    word = "I" if elf_class == 32 else "Q"
    if addends is None:
        return _table(order, word * 2, [(offset, i) for (offset, _, _), i in zip(entries, info)])
    return _table(order, word * 2 + word.lower(), [(offset, i, a) for (offset, _, _), i, a in zip(entries, info, addends)])


def words(order, elf_class, values):
    return _table(order, "I" if elf_class == 32 else "Q", [(v,) for v in values])


# What library() holds: the address of the main-program flag, of the GOT slot bound to it,
# of .init_array and of the two functions it names; the debug link's CRC, the build ID as
# hex, and the file's size.
Library = namedtuple("Library", "data flag got init_array at_load at_unload debug_crc build_id size")
LIBRARY_SONAME, LIBRARY_DEBUG_FILE = "libtiny.so", "libtiny.so.debug"
LIBRARY_BUILD_ID, LIBRARY_DEBUG_CRC = bytes(range(1, 9)), 0x89ABCDEF
DT_NEEDED, DT_SONAME, DT_FLAGS, DF_BIND_NOW = 1, 14, 30, 0x8
# The relocation types of both machines library() is made for: R_X86_64 and R_386 number
# GLOB_DAT and RELATIVE alike.
R_GLOB_DAT, R_RELATIVE = 6, 8
STB_LOCAL, STB_GLOBAL, STT_OBJECT, STT_FUNC = 0, 1, 1, 2
# Where .data and .text come among library()'s sections (counted from the null section).
DATA_INDEX, TEXT_INDEX = 9, 10


def library(elf_class=64, order="<", rela=True):
    """A loaded tiny library of the class (with EM_X86_64's or EM_386's number) and byte
    order, with REL or RELA relocations, holding every table the reader reads: .dynsym with
    a versioned undefined function and a defined flag, .gnu.version(_r), .dynamic (needed
    library, soname, DF_BIND_NOW), a RELATIVE relocation of .init_array's first entry and a
    GLOB_DAT of the flag's GOT slot, an .init_array whose second entry is a plain word, a
    build-ID note, a .gnu_debuglink, and .symtab naming the two functions."""
    dynstr, at = _strings("libc.so.6", "GLIBC_2.2.5", LIBRARY_SONAME, "qorvix_flag", "PyErr_WarnEx")
    strtab, local = _strings("at_load", "at_unload")
    word = elf_class // 8
    link = LIBRARY_DEBUG_FILE.encode() + b"\0"
    link += bytes(-len(link) % 4) + struct.pack(order + "I", LIBRARY_DEBUG_CRC)
    note = struct.pack(order + "III", 4, len(LIBRARY_BUILD_ID), 3) + b"GNU\0" + LIBRARY_BUILD_ID

    def sections(address):
        kind = SHT_RELA if rela else SHT_REL
        relocated = [(address[".init_array"], R_RELATIVE, 0), (address[".got"], R_GLOB_DAT, 2)]
        # REL keeps the addend in the slot, RELA in the relocation (and 0 in the slot).
        slot_words = [0 if rela else address[".text"], address[".text"] + 4]
        symbol_size = 16 if elf_class == 32 else 24
        dynamic_symbols = [(0, 0, 0, 0, 0, 0), (at["PyErr_WarnEx"], 0, 0, STB_GLOBAL << 4 | STT_FUNC, 0, 0),
                           (at["qorvix_flag"], address[".data"], 4, STB_GLOBAL << 4 | STT_OBJECT, 0, DATA_INDEX)]
        functions = [(0, 0, 0, 0, 0, 0),
                     (local["at_load"], address[".text"], 4, STB_LOCAL << 4 | STT_FUNC, 0, TEXT_INDEX),
                     (local["at_unload"], address[".text"] + 4, 4, STB_LOCAL << 4 | STT_FUNC, 0, TEXT_INDEX)]
        needed_versions = (struct.pack(order + "HHIII", 1, 1, at["libc.so.6"], 16, 0)
                           + struct.pack(order + "IHHII", 0x09691A75, 0, 2, at["GLIBC_2.2.5"], 0))
        dynamic = [(DT_NEEDED, at["libc.so.6"]), (DT_SONAME, at[LIBRARY_SONAME]), (DT_FLAGS, DF_BIND_NOW), (0, 0)]
        written = SHF_ALLOC | SHF_WRITE
        return [
            {"name": ".dynstr", "type": SHT_STRTAB, "data": dynstr, "flags": SHF_ALLOC},
            {"name": ".dynsym", "type": SHT_DYNSYM, "flags": SHF_ALLOC, "link": 1, "info": 1, "entsize": symbol_size,
             "data": symbols(order, elf_class, dynamic_symbols)},
            {"name": ".gnu.version", "type": SHT_GNU_VERSYM, "flags": SHF_ALLOC, "link": 2, "entsize": 2,
             "data": _table(order, "H", [(0,), (2,), (1,)])},
            {"name": ".gnu.version_r", "type": SHT_GNU_VERNEED, "flags": SHF_ALLOC, "link": 1, "info": 1,
             "data": needed_versions},
            {"name": ".dynamic", "type": SHT_DYNAMIC, "flags": written, "link": 1, "entsize": 2 * word,
             "data": _table(order, "iI" if elf_class == 32 else "qQ", dynamic)},
            {"name": ".rela.dyn" if rela else ".rel.dyn", "type": kind, "flags": SHF_ALLOC, "link": 2,
             "entsize": word * (3 if rela else 2),
             "data": relocations(order, elf_class, relocated, [address[".text"], 0] if rela else None)},
            {"name": ".init_array", "type": SHT_INIT_ARRAY, "flags": written, "data": words(order, elf_class, slot_words)},
            {"name": ".got", "type": SHT_PROGBITS, "flags": written, "data": words(order, elf_class, [0])},
            {"name": ".data", "type": SHT_PROGBITS, "flags": written, "data": bytes(8)},
            {"name": ".text", "type": SHT_PROGBITS, "flags": SHF_ALLOC | SHF_EXECINSTR, "data": bytes(8)},
            {"name": ".note.gnu.build-id", "type": SHT_NOTE, "flags": SHF_ALLOC, "data": note},
            {"name": ".gnu_debuglink", "type": SHT_PROGBITS, "data": link},
            {"name": ".symtab", "type": SHT_SYMTAB, "link": 14, "info": 3, "entsize": symbol_size,
             "data": symbols(order, elf_class, functions)},
            {"name": ".strtab", "type": SHT_STRTAB, "data": strtab},
        ]

    # The sizes do not depend on the addresses: a first layout places every section.
    placeholder = sections(dict.fromkeys((".init_array", ".got", ".data", ".text"), 0))
    address = {s["name"]: address_of(offset) for s, offset in zip(placeholder, layout(placeholder, elf_class, True))}
    data = build(sections(address), order, elf_class, EM_X86_64 if elf_class == 64 else EM_386, loaded=True)
    return Library(data, address[".data"], address[".got"], address[".init_array"], address[".text"],
                   address[".text"] + 4, LIBRARY_DEBUG_CRC, LIBRARY_BUILD_ID.hex(), len(data))
