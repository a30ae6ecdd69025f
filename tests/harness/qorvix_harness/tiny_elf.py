"""Tiny ELF files made by code for the readers' refusals of damaged tables: ELF64 x86-64
shared objects of an ELF header, section contents and section headers only, such as the
416-byte file whose needed-version chain once ran without end. They are little-endian, as
x86-64's are, unless built in the other byte order."""

import struct

ELF64_HEADER = struct.Struct("<16sHHIQQQIHHHHHH")
ELF64_SECTION = struct.Struct("<IIQQQQIIQQ")
SHT_PROGBITS, SHT_STRTAB, SHT_DYNAMIC, SHT_DYNSYM, SHT_GNU_VERNEED = 1, 3, 6, 11, 0x6FFFFFFE
ET_DYN, EM_X86_64 = 3, 62
# EI_DATA of each byte order, as struct writes it.
EI_DATA = {"<": 1, ">": 2}
# Where e_phoff and e_phentsize (e_phnum follows it) lie, and one program header's size.
E_PHOFF_AT, E_PHENTSIZE_AT, ELF64_PROGRAM_SIZE = 32, 54, 56
VERNEED = struct.Struct("<HHIII")  # vn_version vn_cnt vn_file vn_aux vn_next
VERNAUX = struct.Struct("<IHHII")  # vna_hash vna_flags vna_other vna_name vna_next
# .dynstr of the tiny files: the library at 1, the version at 11.
TINY_STRINGS = b"\0libc.so.6\0GLIBC_2.2.5\0"


def build(sections, order="<"):
    """The bytes of such a file. sections are dicts of name, type and data, and optionally
    link, info, entsize, flags, or shares (the index of an earlier section whose bytes this
    one covers, with size bytes of them), after the null section; .shstrtab comes last.
    order is the byte order of the headers ("<" little-endian, ">" big-endian); the
    sections' data is written as given."""
    file_header, section_header = (struct.Struct(order + s.format[1:]) for s in (ELF64_HEADER, ELF64_SECTION))
    names = b"\0" + b"".join(s["name"].encode() + b"\0" for s in sections) + b".shstrtab\0"
    body, headers = bytearray(), [bytes(ELF64_SECTION.size)]
    placed, name_at = [], 1
    for s in sections + [{"name": ".shstrtab", "type": SHT_STRTAB, "data": names}]:
        if "shares" in s:
            offset, size = placed[s["shares"]][0], s["size"]
        else:
            offset, size = ELF64_HEADER.size + len(body), len(s["data"])
            body += s["data"] + bytes(-len(s["data"]) % 8)
        placed.append((offset, size))
        headers.append(section_header.pack(name_at, s["type"], s.get("flags", 0), 0, offset, size, s.get("link", 0),
                                           s.get("info", 0), 8, s.get("entsize", 0)))
        name_at += len(s["name"]) + 1
    ident = b"\x7fELF\x02" + bytes([EI_DATA[order]]) + b"\x01" + bytes(9)
    header = file_header.pack(ident, ET_DYN, EM_X86_64, 1, 0, 0, ELF64_HEADER.size + len(body), 0, ELF64_HEADER.size, 0, 0,
                              ELF64_SECTION.size, len(headers), len(headers) - 1)
    return header + bytes(body) + b"".join(headers)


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
