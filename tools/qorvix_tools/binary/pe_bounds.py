"""Whether a PE file's headers lie within it: e_lfanew, the optional header's size and its
count of data directories, the section table's count, each section's raw data and place in
the image, the data directories and the COFF symbol and string tables. pefile reads on
past such a count with a warning at most, so a file whose NumberOfSections says 0xffff
would otherwise pass the checks."""

import struct

from .header_bounds import range_fault, refuse, table_fault

DOS_HEADER_SIZE = 64
E_LFANEW_AT = 0x3C
SIGNATURE = b"PE\0\0"
COFF_FORMAT = "<HHIIIHH"  # Machine NumberOfSections TimeDateStamp PointerToSymbolTable NumberOfSymbols
#                           SizeOfOptionalHeader Characteristics
COFF_SIZE = struct.calcsize(COFF_FORMAT)
# Optional header magic -> where its NumberOfRvaAndSizes lies (the data directories follow).
RVA_COUNT_AT = {0x10B: 92, 0x20B: 108}
SIZE_OF_IMAGE_AT, SIZE_OF_HEADERS_AT = 56, 60
DIRECTORY_SIZE = 8
# The security directory holds a file offset; every other one an address in the image.
SECURITY_DIRECTORY = 4
SECTION_FORMAT = "<8sIIIIIIHHI"  # Name VirtualSize VirtualAddress SizeOfRawData PointerToRawData ...
SECTION_SIZE = struct.calcsize(SECTION_FORMAT)
COFF_SYMBOL_SIZE = 18


def faults(data):
    """What in the headers points outside the file, each fault naming its field; [] when sound."""
    size = len(data)
    if size < DOS_HEADER_SIZE:
        return ["DOS header: the file has %d bytes, fewer than the header's %d" % (size, DOS_HEADER_SIZE)]
    (lfanew,) = struct.unpack_from("<I", data, E_LFANEW_AT)
    if lfanew + len(SIGNATURE) + COFF_SIZE > size:
        return ["e_lfanew 0x%x: the PE headers would end past the end of the file (%d bytes)" % (lfanew, size)]
    if data[lfanew:lfanew + len(SIGNATURE)] != SIGNATURE:
        return ["e_lfanew 0x%x points at %r, not at the PE signature" % (lfanew, data[lfanew:lfanew + 4])]
    _, sections, _, symbols_at, symbols, optional_size, _ = struct.unpack_from(COFF_FORMAT, data, lfanew + 4)
    optional_at = lfanew + len(SIGNATURE) + COFF_SIZE
    if optional_at + optional_size > size:
        return ["SizeOfOptionalHeader %d: the optional header would end past the end of the file (%d bytes)"
                % (optional_size, size)]
    found = []
    image_size = None
    if optional_size >= 2:
        (magic,) = struct.unpack_from("<H", data, optional_at)
        if magic not in RVA_COUNT_AT or optional_size < RVA_COUNT_AT[magic] + 4:
            return ["optional header: Magic 0x%x with SizeOfOptionalHeader %d is neither a whole PE32 nor PE32+ header"
                    % (magic, optional_size)]
        image_size, headers_size = struct.unpack_from("<II", data, optional_at + SIZE_OF_IMAGE_AT)
        if headers_size > size:
            found.append("SizeOfHeaders 0x%x lies past the end of the file (%d bytes)" % (headers_size, size))
    table_at = optional_at + optional_size
    past = table_fault("NumberOfSections", sections, "section table at", table_at, SECTION_SIZE, size)
    if past:
        return found + past
    table = [struct.unpack_from(SECTION_FORMAT, data, table_at + i * SECTION_SIZE) for i in range(sections)]
    found += _section_faults(table, size, image_size)
    if image_size is not None:
        found += _directory_faults(data, optional_at, optional_size, magic, table, size, image_size)
    found += _symbol_table_faults(data, symbols_at, symbols, table, size)
    return found


def _name(raw):
    return raw.rstrip(b"\0").decode("ascii", "replace")


def _section_faults(table, size, image_size):
    found = []
    for index, (name, virtual_size, address, raw_size, raw_at, *_) in enumerate(table):
        where = "section %d (%s)" % (index, _name(name))
        if raw_size:
            found += range_fault(where, "PointerToRawData", raw_at, "SizeOfRawData", raw_size, size)
        if image_size is not None and address + virtual_size > image_size:
            found.append("%s: VirtualAddress 0x%x + VirtualSize 0x%x ends past SizeOfImage 0x%x"
                         % (where, address, virtual_size, image_size))
    return found


def _directory_faults(data, optional_at, optional_size, magic, table, size, image_size):
    count_at = RVA_COUNT_AT[magic]
    (count,) = struct.unpack_from("<I", data, optional_at + count_at)
    end = count_at + 4 + count * DIRECTORY_SIZE
    if end > optional_size:
        return ["NumberOfRvaAndSizes %d: the data directories would end at byte %d of the optional header's %d"
                % (count, end, optional_size)]
    found = []
    for index in range(count):
        address, length = struct.unpack_from("<II", data, optional_at + count_at + 4 + index * DIRECTORY_SIZE)
        if not length:
            continue
        where = "data directory %d" % index
        if index == SECURITY_DIRECTORY:
            found += range_fault(where, "file offset", address, "size", length, size)
        elif address + length > image_size:
            found.append("%s: RVA 0x%x + size 0x%x ends past SizeOfImage 0x%x" % (where, address, length, image_size))
        elif not any(start <= address and address + length <= start + max(virtual_size, raw_size)
                     for _, virtual_size, start, raw_size, *_ in table):
            found.append("%s: RVA 0x%x + size 0x%x lies in no one section" % (where, address, length))
    return found


def _symbol_table_faults(data, symbols_at, symbols, table, size):
    if not symbols_at:
        return []
    strings_at = symbols_at + symbols * COFF_SYMBOL_SIZE
    if strings_at + 4 > size:
        return ["PointerToSymbolTable 0x%x with NumberOfSymbols %d: the symbol and string tables would end past "
                "the end of the file (%d bytes)" % (symbols_at, symbols, size)]
    (strings_size,) = struct.unpack_from("<I", data, strings_at)
    if strings_at + strings_size > size:
        return ["the string table at 0x%x says %d bytes, past the end of the file (%d bytes)"
                % (strings_at, strings_size, size)]
    found = []
    for index, (name, *_) in enumerate(table):
        text = _name(name)
        if text.startswith("/") and text[1:].isdigit() and not 4 <= int(text[1:]) < strings_size:
            found.append("section %d: the name %s lies outside the string table's %d bytes" % (index, text, strings_size))
    return found


def check(data):
    """Raises Unreadable naming every field that points outside the file."""
    refuse("PE", faults(data))
