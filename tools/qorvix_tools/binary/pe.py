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
# The directories pefile parses; the others the checks read are read here or not at all.
PARSED_DIRECTORIES = [pefile.DIRECTORY_ENTRY[name] for name in (
    "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT")]
DEBUG_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]
BASERELOC_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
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
    imported = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    stamps = [("file header", fh.TimeDateStamp)]
    if export is not None:
        stamps.append(("export directory", export.struct.TimeDateStamp))
    stamps += [("import descriptor of %s" % _name(entry.dll), entry.struct.TimeDateStamp) for entry in imported]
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
        [(_name(entry.dll), [(_name(i.name), i.ordinal if i.import_by_ordinal else None) for i in entry.imports])
         for entry in imported],
        [_name(entry.dll) for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])],
        sections, directories, _base_relocation_counts(pe, directories[BASERELOC_DIRECTORY], entries),
        debug_files.debug_link(link.data[:link.virtual_size]) if link is not None else None)


def _directory_bytes(pe, directory):
    """What the file holds of a data directory (pe_bounds made sure it lies in one section)."""
    address, size = directory
    return pe.get_data(address, size) if address and size else b""


def _debug_stamps(pe, directory, entries):
    """The TimeDateStamp of each entry of the debug directory."""
    data = _directory_bytes(pe, directory)
    count = len(data) // DEBUG_ENTRY.size
    entries.take(count, "the debug directory with %d entries" % count)
    return [stamp for _, stamp in DEBUG_ENTRY.iter_unpack(data[:count * DEBUG_ENTRY.size])]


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
