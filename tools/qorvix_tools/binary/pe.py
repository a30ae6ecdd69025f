"""The one reader of PE files, with pefile: a file's bytes are parsed once, after their
headers are known to lie within them, into one PeFile record that every check, the facts
shown and the platform policy read.

The record holds the imported libraries with their names, the exports, the debug link,
and what the checks look at: the headers' fields, the time stamps, the sections (with their
long names read from the COFF string table) and the data directories. pefile parses the
headers and the import and export directories, which it bounds itself; the debug directory
and the base relocations are read here, each within its directory and charged to the one
budget of entries (bounded_read.ENTRY_LIMIT), and the sections' contents kept are charged
to the budget of bytes (HELD_LIMIT).
"""

import struct
from collections import namedtuple

import pefile

from . import bounded_read, debug_files, pe_bounds

MAGIC = b"MZ"

# path: where the bytes came from (a file, or a wheel member's name); data: the bytes.
# machine: the header's value, machine_name pefile's name of it ("IMAGE_FILE_MACHINE_AMD64").
# time_stamps: (where, value) of the file header, export directory, import descriptors and
# debug entries. export: Export or None. imports: [(library, [(name or None, ordinal or
# None)])] in the import directory's order; delay_imports: the delay-loaded libraries.
# directories: (address, size) of each of the 16 data directories, (0, 0) for those past
# NumberOfRvaAndSizes. base_relocation_counts: {type: number of base relocation entries of
# that type}. debug_link: (file name, CRC-32) or None.
PeFile = namedtuple("PeFile", "path data machine machine_name is_dll magic characteristics subsystem "
                              "dll_characteristics entry_point time_stamps export imports delay_imports "
                              "sections directories base_relocation_counts debug_link")
Export = namedtuple("Export", "name base symbols")
# One exported symbol: forwarder is None unless it is forwarded.
ExportedSymbol = namedtuple("ExportedSymbol", "name ordinal forwarder")
# data: the raw data of the section in the file.
Section = namedtuple("Section", "name characteristics virtual_address virtual_size data")

COFF_SYMBOL_SIZE = 18
DIRECTORY_COUNT = 16
# The directory pefile parses (it bounds the export table itself); the others the checks read
# are read here, or not at all.
PARSED_DIRECTORIES = [pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
IMPORT_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]
DEBUG_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]
BASERELOC_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
DELAY_IMPORT_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]
# IMAGE_IMPORT_DESCRIPTOR: OriginalFirstThunk, TimeDateStamp, ForwarderChain, Name, FirstThunk;
# the delay-load descriptor: Attributes, DllNameRVA, then six more fields. Each array ends
# with an entry of zeros.
IMPORT_DESCRIPTOR = struct.Struct("<IIIII")
DELAY_DESCRIPTOR = struct.Struct("<II24x")
# A thunk of PE32+ and of PE32, and the bit that says it imports by ordinal.
THUNKS = {0x20B: (struct.Struct("<Q"), 1 << 63), 0x10B: (struct.Struct("<I"), 1 << 31)}
# pefile's own bounds on the names it reads.
NAME_LENGTH = pefile.MAX_IMPORT_NAME_LENGTH
LIBRARY_NAME_LENGTH = pefile.MAX_DLL_LENGTH
# IMAGE_DEBUG_DIRECTORY: Characteristics, TimeDateStamp, then 20 bytes more.
DEBUG_ENTRY = struct.Struct("<II20x")
# IMAGE_BASE_RELOCATION: VirtualAddress, SizeOfBlock, then SizeOfBlock - 8 bytes of entries of
# 16 bits, whose high four are the type.
RELOCATION_BLOCK = struct.Struct("<II")
# Each byte to its high four bits: the type of an entry, from the entry's high byte.
_HIGH_NIBBLE = bytes(b >> 4 for b in range(256))


class NotAPe(ValueError):
    """The bytes are no PE file that can be read; the message names the file."""


def _name(raw):
    return raw.decode("ascii", "replace") if raw is not None else None


def parse(data, path):
    """The PeFile of data; raises bounded_read.Unreadable naming the field when the headers
    point outside it or a directory read here is damaged, or when the file would take more
    than the caps, and pefile's errors when it is otherwise damaged."""
    pe_bounds.check(data)
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=PARSED_DIRECTORIES)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    entries = bounded_read.Budget(bounded_read.ENTRY_LIMIT, "table entries")
    held = bounded_read.Budget(bounded_read.HELD_LIMIT, "bytes of section contents")
    directories = [(d.VirtualAddress, d.Size) for d in oh.DATA_DIRECTORY][:DIRECTORY_COUNT]
    directories += [(0, 0)] * (DIRECTORY_COUNT - len(directories))
    export = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    imported = _imports(pe, directories[IMPORT_DIRECTORY], entries)
    stamps = [("file header", fh.TimeDateStamp)]
    if export is not None:
        stamps.append(("export directory", export.struct.TimeDateStamp))
    stamps += [("import descriptor of %s" % library, stamp) for library, stamp, _ in imported]
    stamps += [("debug directory entry", stamp) for stamp in _debug_stamps(pe, directories[DEBUG_DIRECTORY], entries)]
    sections = []
    for index, (s, name) in enumerate(zip(pe.sections, _section_names(pe, data))):
        held.take(s.SizeOfRawData, "section %d (%s) with SizeOfRawData %d" % (index, name, s.SizeOfRawData))
        sections.append(Section(name, s.Characteristics, s.VirtualAddress, s.Misc_VirtualSize, s.get_data()))
    link = next((s for s in sections if s.name == ".gnu_debuglink"), None)
    return PeFile(
        path, data, fh.Machine, pefile.MACHINE_TYPE.get(fh.Machine, hex(fh.Machine)), pe.is_dll(), oh.Magic,
        fh.Characteristics, oh.Subsystem, oh.DllCharacteristics, oh.AddressOfEntryPoint, stamps,
        Export(_name(export.name), export.struct.Base,
               [ExportedSymbol(_name(s.name), s.ordinal, _name(s.forwarder)) for s in export.symbols])
        if export is not None else None,
        [(library, items) for library, _, items in imported],
        _delay_imports(pe, directories[DELAY_IMPORT_DIRECTORY], entries),
        sections, directories, _base_relocation_counts(pe, directories[BASERELOC_DIRECTORY], entries),
        debug_files.debug_link(link.data[:link.virtual_size], "<") if link is not None else None)


def _directory_bytes(pe, directory):
    """What the file holds of a data directory (pe_bounds made sure it lies in one section)."""
    address, size = directory
    return _bytes_at(pe, address, size, "data directory") if address and size else b""


def _debug_stamps(pe, directory, entries):
    """The TimeDateStamp of each entry of the debug directory."""
    data = _directory_bytes(pe, directory)
    count = len(data) // DEBUG_ENTRY.size
    entries.take(count, "the debug directory with %d entries" % count)
    return [stamp for _, stamp in DEBUG_ENTRY.iter_unpack(data[:count * DEBUG_ENTRY.size])]


def _bytes_at(pe, address, size, what):
    """size bytes of the image at an address: those the file holds, then the zeros the loader
    fills a section with past its raw data (a debug file keeps none); fewer where the
    section ends."""
    try:
        data = pe.get_data(address, size)
    except pefile.PEFormatError as e:
        raise bounded_read.Unreadable("damaged PE directories: %s at RVA 0x%x lies in no section (%s)"
                                      % (what, address, e)) from e
    section = pe.get_section_by_rva(address) if len(data) < size else None
    if section is not None:
        end = section.VirtualAddress + max(section.Misc_VirtualSize, section.SizeOfRawData)
        data += bytes(max(0, min(size, end - address) - len(data)))
    return data


def _descriptors(pe, directory, layout, entries, what):
    """The entries of a descriptor array at the directory's address, up to the one of zeros,
    which must come within the section that holds them."""
    address, size = directory
    if not address or not size:
        return []
    found = []
    while True:
        data = _bytes_at(pe, address + len(found) * layout.size, layout.size,
                         "the %s directory's descriptor %d" % (what, len(found)))
        if len(data) < layout.size:
            raise bounded_read.Unreadable("damaged PE directories: the %s directory at RVA 0x%x: its %d descriptors run "
                                          "past the section that holds them, with none of zeros to end them"
                                          % (what, address, len(found)))
        fields = layout.unpack(data)
        if not any(fields):
            return found
        entries.take(1, "the %s directory's descriptor %d" % (what, len(found)))
        found.append(fields)


def _string_at(pe, address, limit, what):
    try:
        return pe.get_string_at_rva(address, limit).decode("ascii", "replace")
    except pefile.PEFormatError as e:
        raise bounded_read.Unreadable("damaged PE directories: %s at RVA 0x%x: %s" % (what, address, e)) from e


def _imports(pe, directory, entries):
    """(library, TimeDateStamp, [(name or None, ordinal or None)]) of each import descriptor,
    its thunks read from OriginalFirstThunk (FirstThunk where that is 0) up to the null one."""
    layout, by_ordinal = THUNKS.get(pe.OPTIONAL_HEADER.Magic, THUNKS[0x20B])
    found = []
    for number, (lookup, stamp, _, name, first) in enumerate(_descriptors(pe, directory, IMPORT_DESCRIPTOR, entries,
                                                                          "import")):
        library = _string_at(pe, name, LIBRARY_NAME_LENGTH, "import descriptor %d: Name" % number)
        items, at = [], lookup or first
        while True:
            data = _bytes_at(pe, at + len(items) * layout.size, layout.size,
                             "import descriptor %d (%s): thunk %d" % (number, library, len(items)))
            if len(data) < layout.size:
                raise bounded_read.Unreadable("damaged PE directories: import descriptor %d (%s): its thunks at RVA 0x%x "
                                              "run past their section, with no null one to end them"
                                              % (number, library, at))
            (thunk,) = layout.unpack(data)
            if not thunk:
                break
            entries.take(1, "import descriptor %d (%s): thunk %d" % (number, library, len(items)))
            if thunk & by_ordinal:
                items.append((None, thunk & 0xFFFF))
            else:
                items.append((_string_at(pe, (thunk & 0x7FFFFFFF) + 2, NAME_LENGTH,
                                         "import descriptor %d (%s): thunk %d: the name" % (number, library, len(items))),
                              None))
        found.append((library, stamp, items))
    return found


def _delay_imports(pe, directory, entries):
    """The library of each delay-load descriptor."""
    return [_string_at(pe, name, LIBRARY_NAME_LENGTH, "delay-load descriptor %d: DllNameRVA" % number)
            for number, (_, name) in enumerate(_descriptors(pe, directory, DELAY_DESCRIPTOR, entries, "delay-load"))]


def _base_relocation_counts(pe, directory, entries):
    """{type: entries} of the base relocation directory, block by block along SizeOfBlock;
    a block that is shorter than its header or ends past the directory is refused."""
    data, counts, at = _directory_bytes(pe, directory), {}, 0
    while at + RELOCATION_BLOCK.size <= len(data):
        page, size = RELOCATION_BLOCK.unpack_from(data, at)
        if not page and not size:
            break
        where = "base relocation block at RVA 0x%x" % (directory[0] + at)
        if size < RELOCATION_BLOCK.size or at + size > len(data):
            raise bounded_read.Unreadable("damaged PE directories: %s: SizeOfBlock %d %s" % (
                where, size, "is less than its header's 8 bytes" if size < RELOCATION_BLOCK.size
                else "ends past the directory's %d bytes" % len(data)))
        entries.take(1, where)
        kinds = data[at + RELOCATION_BLOCK.size + 1:at + size:2].translate(_HIGH_NIBBLE)
        for kind in set(kinds):
            counts[kind] = counts.get(kind, 0) + kinds.count(kind)
        at += size
    return counts


def read(path):
    """The PeFile of the file at path, read whole (at most the deliverables' limit)."""
    return parse(bounded_read.read_regular(path), path)


def load(data, path):
    """parse(), with every way the bytes fail to be a PE file raised as NotAPe; with data
    None, the file at path is read first, and a file that cannot be read is one too."""
    try:
        return parse(bounded_read.read_regular(path) if data is None else data, path)
    except (pefile.PEFormatError, OSError, bounded_read.Unreadable) as e:
        raise NotAPe("%s: not a readable PE library (%s)" % (path, e)) from e
    except Exception as e:  # a fault of the reader, never meant to be reached: the tests' mutations show it is not
        raise NotAPe("%s: the reader failed on it (%s: %s), a fault of the reader, not a verdict on the file"
                     % (path, type(e).__name__, e)) from e


def _section_names(pe, data):
    """Section names, with the long ones ('/4') read from the COFF string table, each within
    it (pe_bounds made sure the table and the names' offsets lie in the file)."""
    header = pe.FILE_HEADER
    strings_at = header.PointerToSymbolTable + header.NumberOfSymbols * COFF_SYMBOL_SIZE
    names = []
    for index, section in enumerate(pe.sections):
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and header.PointerToSymbolTable:
            (strings_size,) = struct.unpack_from("<I", data, strings_at)
            at = strings_at + int(name[1:])
            end = data.find(b"\0", at, strings_at + strings_size)
            if end < 0:
                raise bounded_read.Unreadable("damaged PE headers: section %d: the name %s runs past the end of the "
                                              "COFF string table's %d bytes, with no NUL" % (index, name, strings_size))
            name = data[at:end].decode("utf-8", "replace")
        names.append(name)
    return names


def bytes_at(f, address, size):
    """size bytes of the image at an address (RVA), from the section that holds it."""
    for section in f.sections:
        if section.virtual_address <= address < section.virtual_address + max(section.virtual_size, len(section.data)):
            at = address - section.virtual_address
            return section.data[at:at + size]
    return b""
