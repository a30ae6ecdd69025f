"""The one reader of PE files, with pefile: a file's bytes are parsed once, after their
headers are known to lie within them, into one PeFile record that every check, the facts
shown and the platform policy read.

The record holds the imported libraries with their names, the exports, the debug link,
and what the checks look at: the headers' fields, the time stamps, the sections (with their
long names read from the COFF string table) and the data directories.
"""

from collections import namedtuple

import pefile

from . import bounded_read, debug_files, pe_bounds

MAGIC = b"MZ"

# path: where the bytes came from (a file, or a wheel member's name); data: the bytes.
# machine: the header's value, machine_name pefile's name of it ("IMAGE_FILE_MACHINE_AMD64").
# time_stamps: (where, value) of the file header, export directory, import descriptors and
# debug entries. export: Export or None. imports: [(library, [(name or None, ordinal or
# None)])] in the import directory's order; delay_imports: the delay-loaded libraries.
# directories: (address, size) of each data directory. base_relocation_types: the type
# of every base relocation entry. debug_link: (file name, CRC-32) or None.
PeFile = namedtuple("PeFile", "path data machine machine_name is_dll magic characteristics subsystem "
                              "dll_characteristics entry_point time_stamps export imports delay_imports "
                              "sections directories base_relocation_types debug_link")
Export = namedtuple("Export", "name base symbols")
# One exported symbol: forwarder is None unless it is forwarded.
ExportedSymbol = namedtuple("ExportedSymbol", "name ordinal forwarder")
# data: the raw data of the section in the file.
Section = namedtuple("Section", "name characteristics virtual_address virtual_size data")

COFF_SYMBOL_SIZE = 18


class NotAPe(ValueError):
    """The bytes are no PE file that can be read; the message names the file."""


def _name(raw):
    return raw.decode("ascii", "replace") if raw is not None else None


def parse(data, path):
    """The PeFile of data; raises bounded_read.Unreadable when the headers point outside
    it, and pefile's errors when it is otherwise damaged."""
    pe_bounds.check(data)
    pe = pefile.PE(data=data)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    export = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    imported = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    stamps = [("file header", fh.TimeDateStamp)]
    if export is not None:
        stamps.append(("export directory", export.struct.TimeDateStamp))
    stamps += [("import descriptor of %s" % _name(entry.dll), entry.struct.TimeDateStamp) for entry in imported]
    stamps += [("debug directory entry", entry.struct.TimeDateStamp) for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])]
    sections = [Section(name, s.Characteristics, s.VirtualAddress, s.Misc_VirtualSize, s.get_data())
                for s, name in zip(pe.sections, _section_names(pe, data))]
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
        sections, [(d.VirtualAddress, d.Size) for d in oh.DATA_DIRECTORY],
        [e.type for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for e in block.entries],
        debug_files.debug_link(link.data[:link.virtual_size]) if link is not None else None)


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


def _section_names(pe, data):
    """Section names, with the long ones ('/4') read from the COFF string table."""
    header = pe.FILE_HEADER
    strings_at = header.PointerToSymbolTable + header.NumberOfSymbols * COFF_SYMBOL_SIZE
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and header.PointerToSymbolTable:
            at = strings_at + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode("utf-8", "replace")
        names.append(name)
    return names


def bytes_at(f, address, size):
    """size bytes of the image at an address (RVA), from the section that holds it."""
    for section in f.sections:
        if section.virtual_address <= address < section.virtual_address + max(section.virtual_size, len(section.data)):
            at = address - section.virtual_address
            return section.data[at:at + size]
    return b""
