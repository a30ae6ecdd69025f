"""Checks of a Windows x86-64 deliverable (a PE DLL), read with pefile.

Every check takes an opened deliverable and the target's interpreter version ("3.10")
and returns a list of problems; an empty list means the check passed. CHECKS lists them
in the order a report shows them; check() is what tools/inspect_deliverable.py calls.

One more check needs a file from outside the deliverable: that every interpreter name it
imports is defined by the same version's Linux libpython, a stand-in for the real
python3X.dll that is not available here. Run everything, that check included, with

    /usr/bin/python3 tools/inspect_deliverable.py FILE --libpython /path/libpython3.X.so

A library of another version than the deliverable's (by its SONAME) is refused.
"""

import os
import re
import struct
from collections import namedtuple

import pefile
from elftools.common.exceptions import ELFError

from qorvix_tools import bounded_read, contract, elf, pe_bounds, tables

MAGIC = b"MZ"

ENTRY_POINT = contract.texts("windows")["entry_point"]
IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_DLL = 0x2000
PE32_PLUS = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
TLS_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]

# Libraries a toolchain's start-up code may import; the module's own code imports none.
START_UP_LIBRARIES = frozenset({"kernel32.dll", "vcruntime140.dll", "api-ms-win-crt-runtime-l1-1-0.dll"})

# The paths traceback entries carry, in their Windows form, and the Linux forms that must
# not appear.
PATH_TEXTS = [key for key, kind in contract.text_kinds().items() if kind == "path"]
WINDOWS_TEXTS = tuple(contract.texts("windows")[k].encode() + b"\0" for k in PATH_TEXTS)
SLASH_TEXTS = tuple(contract.texts("linux")[k].encode() for k in PATH_TEXTS)

# The whole body of an entry point that returns TRUE and does nothing else: mov eax, 1; ret.
RETURN_TRUE = bytes.fromhex("b801000000c3")

# Sections in which toolchains keep initialiser tables of their own layout.
INITIALISER_SECTIONS = (".CRT", ".ctors", ".dtors", ".init_array", ".fini_array", ".tls")
LIST_START = 0xFFFFFFFFFFFFFFFF

# A loaded deliverable: its path, raw bytes and the parsed image.
Deliverable = namedtuple("Deliverable", "path data pe")


def open_deliverable(path):
    """The PE file at path, read whole (at most the deliverables' limit); a damaged or
    unreadable one raises bounded_read.Unreadable, naming what is wrong."""
    data = bounded_read.read_regular(path)
    pe_bounds.check(data)
    return Deliverable(path, data, pefile.PE(data=data))


def _name(raw):
    return raw.decode("ascii", "replace") if raw is not None else None


def imports(pe):
    """[(library, [(name or None, ordinal or None)])] in the order of the import directory."""
    found = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        items = [(_name(imp.name), imp.ordinal if imp.import_by_ordinal else None) for imp in entry.imports]
        found.append((_name(entry.dll), items))
    return found


def check_image_kind(d, version):
    problems = []
    fh, oh = d.pe.FILE_HEADER, d.pe.OPTIONAL_HEADER
    if fh.Machine != IMAGE_FILE_MACHINE_AMD64:
        problems.append("machine 0x%04x, expected AMD64 (0x8664)" % fh.Machine)
    if oh.Magic != PE32_PLUS:
        problems.append("optional header magic 0x%x, expected PE32+ (0x20b)" % oh.Magic)
    if not fh.Characteristics & IMAGE_FILE_DLL:
        problems.append("the DLL characteristic is not set (characteristics 0x%04x)" % fh.Characteristics)
    if oh.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append("subsystem %d, expected %d (Windows GUI, as Windows tools set for a DLL)"
                        % (oh.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI))
    return problems


def check_no_timestamps(d, version):
    stamps = [("file header", d.pe.FILE_HEADER.TimeDateStamp)]
    export = getattr(d.pe, "DIRECTORY_ENTRY_EXPORT", None)
    if export is not None:
        stamps.append(("export directory", export.struct.TimeDateStamp))
    for entry in getattr(d.pe, "DIRECTORY_ENTRY_IMPORT", []):
        stamps.append(("import descriptor of %s" % _name(entry.dll), entry.struct.TimeDateStamp))
    for entry in getattr(d.pe, "DIRECTORY_ENTRY_DEBUG", []):
        stamps.append(("debug directory entry", entry.struct.TimeDateStamp))
    return ["%s has time stamp 0x%08x" % (where, stamp) for where, stamp in stamps if stamp]


def check_exports(d, version):
    export = getattr(d.pe, "DIRECTORY_ENTRY_EXPORT", None)
    if export is None:
        return ["no export directory"]
    problems = []
    own_name = os.path.basename(d.path)
    recorded = _name(export.name)
    if recorded != own_name:
        problems.append("export directory names %r, the file is %r" % (recorded, own_name))
    if export.struct.Base != 1:
        problems.append("ordinal base %d, expected 1" % export.struct.Base)
    symbols = [(_name(s.name), s.ordinal, s.forwarder) for s in export.symbols]
    if [(n, o) for n, o, _ in symbols] != [(ENTRY_POINT, 1)]:
        problems.append("exports %s, expected only %s at ordinal 1"
                        % (", ".join("%s@%d" % (n or "(no name)", o) for n, o, _ in symbols) or "nothing",
                           ENTRY_POINT))
    problems += ["%s is forwarded to %s" % (n, _name(f)) for n, _, f in symbols if f]
    return problems


def check_interpreter_imports(d, version):
    dll = tables.interpreter_library(version).lower()
    expected = set(tables.interpreter_names(version))
    entries = [items for library, items in imports(d.pe) if library.lower() == dll]
    if not entries:
        return ["nothing is imported from %s" % dll]
    problems = []
    if len(entries) > 1:
        problems.append("%s has %d import descriptors" % (dll, len(entries)))
    items = [item for group in entries for item in group]
    by_name = [name for name, ordinal in items if ordinal is None]
    problems += ["imported by ordinal %d, not by name" % ordinal for _, ordinal in items if ordinal is not None]
    missing = sorted(expected - set(by_name))
    extra = sorted(set(by_name) - expected)
    if missing:
        problems.append("not imported from %s: %s" % (dll, ", ".join(missing)))
    if extra:
        problems.append("imported from %s but not in the names table for %s: %s" % (dll, version, ", ".join(extra)))
    doubled = sorted({n for n in by_name if by_name.count(n) > 1})
    if doubled:
        problems.append("imported more than once: %s" % ", ".join(doubled))
    return problems


def check_other_imports(d, version):
    dll = tables.interpreter_library(version).lower()
    problems = []
    for library, items in imports(d.pe):
        if library.lower() != dll and library.lower() not in START_UP_LIBRARIES:
            names = ", ".join(n if n else "#%d" % o for n, o in items)
            problems.append("imports %s (%s)" % (library, names))
    for entry in getattr(d.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        problems.append("delay-loads %s" % _name(entry.dll))
    return problems


def check_path_texts(d, version):
    problems = ["does not hold %r" % t.rstrip(b"\0").decode() for t in WINDOWS_TEXTS if t not in d.data]
    problems += ["holds the slash form %r" % t.decode() for t in SLASH_TEXTS if t in d.data]
    return problems


def check_no_build_paths(d, version):
    forms = {tables.ROOT.encode("utf-8"), tables.ROOT.encode("utf-16-le"),
             tables.ROOT.replace("/", "\\").encode("utf-8")}
    return ["holds the checkout path %r" % tables.ROOT] if any(f in d.data for f in forms) else []


def _constructor_lists(d):
    """(rva, entries) of each -1 ... 0 pointer list in an executable section.

    GNU ld lays out the constructor and destructor lists as a -1 qword, the entries, and a
    0 qword, 8-aligned inside .text; a start-up routine would walk them at load."""
    found = []
    for section in d.pe.sections:
        if not section.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
            continue
        body = section.get_data()
        start = (-section.VirtualAddress) % 8
        for offset in range(start, len(body) - 7, 8):
            if struct.unpack_from("<Q", body, offset)[0] != LIST_START:
                continue
            entries = []
            for at in range(offset + 8, len(body) - 7, 8):
                value = struct.unpack_from("<Q", body, at)[0]
                if value in (0, LIST_START):
                    break
                entries.append(value)
            found.append((section.VirtualAddress + offset, entries))
    return found


def check_nothing_runs_at_load(d, version):
    problems = []
    tls = d.pe.OPTIONAL_HEADER.DATA_DIRECTORY[TLS_DIRECTORY]
    if tls.VirtualAddress or tls.Size:
        problems.append("has a TLS directory (its callbacks would run at load)")
    for section in d.pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith(INITIALISER_SECTIONS):
            problems.append("has an initialiser section %s" % name)
    for rva, entries in _constructor_lists(d):
        if entries:
            problems.append("the initialiser list at RVA 0x%x holds %d entries" % (rva, len(entries)))
    entry = d.pe.OPTIONAL_HEADER.AddressOfEntryPoint
    if not entry:
        problems.append("has no entry point")
    else:
        code = d.pe.get_data(entry, len(RETURN_TRUE))
        if code != RETURN_TRUE:
            problems.append("entry point code %s is not just 'mov eax, 1; ret'" % code.hex(" "))
    return problems


COFF_SYMBOL_SIZE = 18


def section_names(d):
    """Section names, with the long ones ('/4') read from the COFF string table."""
    header = d.pe.FILE_HEADER
    strings_at = header.PointerToSymbolTable + header.NumberOfSymbols * COFF_SYMBOL_SIZE
    names = []
    for section in d.pe.sections:
        name = section.Name.rstrip(b"\0").decode("ascii", "replace")
        if name.startswith("/") and name[1:].isdigit() and header.PointerToSymbolTable:
            at = strings_at + int(name[1:])
            name = d.data[at:d.data.index(b"\0", at)].decode("utf-8", "replace")
        names.append(name)
    return names


def debug_link(d):
    """(file name, CRC-32) from the .gnu_debuglink section, or None."""
    for section, name in zip(d.pe.sections, section_names(d)):
        if name == ".gnu_debuglink":
            return elf.debug_link(section.get_data()[:section.Misc_VirtualSize])
    return None


def check_lean(d, version):
    """No debug information: it is shipped apart, in the file the .gnu_debuglink names."""
    carried = elf.debug_sections(section_names(d))
    return ["carries debug information: %s" % ", ".join(carried)] if carried else []


# The loader's protections: the DllCharacteristics bits every deliverable carries, and the
# section flags that must not come together.
REQUIRED_DLL_CHARACTERISTICS = ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                                "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")
BASERELOC_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
WRITE_AND_EXECUTE = (pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
                     | pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"])
# Base relocations of this type only pad a block; they relocate nothing.
IMAGE_REL_BASED_ABSOLUTE = 0


def check_dll_characteristics(d, version):
    """DYNAMIC_BASE (the loader may place it anywhere), NX_COMPAT (data is not executable) and
    HIGH_ENTROPY_VA (anywhere in the 64-bit address space)."""
    value = d.pe.OPTIONAL_HEADER.DllCharacteristics
    missing = [name for name in REQUIRED_DLL_CHARACTERISTICS if not value & pefile.DLL_CHARACTERISTICS[name]]
    return ["DllCharacteristics 0x%04x lacks %s" % (value, name.replace("IMAGE_DLLCHARACTERISTICS_", ""))
            for name in missing]


def check_base_relocations(d, version):
    """A base relocation directory that relocates something, so the image can load at
    another address than its preferred base."""
    directory = d.pe.OPTIONAL_HEADER.DATA_DIRECTORY[BASERELOC_DIRECTORY]
    if not directory.VirtualAddress or not directory.Size:
        return ["no base relocation directory: the image loads only at its preferred base"]
    entries = [e for block in getattr(d.pe, "DIRECTORY_ENTRY_BASERELOC", []) for e in block.entries
               if e.type != IMAGE_REL_BASED_ABSOLUTE]
    return [] if entries else ["the base relocation directory (%d bytes) relocates nothing" % directory.Size]


def check_no_writable_code(d, version):
    """No section both writable and executable."""
    return ["section %s is both writable and executable (characteristics 0x%08x)" % (name, section.Characteristics)
            for section, name in zip(d.pe.sections, section_names(d))
            if section.Characteristics & WRITE_AND_EXECUTE == WRITE_AND_EXECUTE]


HARDENING_CHECKS = (
    ("DllCharacteristics: DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA", check_dll_characteristics),
    ("base relocations present", check_base_relocations),
    ("no section both writable and executable", check_no_writable_code),
)


class WrongReference(ValueError):
    """The library given to look the imported names up in is not the one to use."""


# The interpreter library's SONAME: libpython3.12.so.1.0, and 3.7's libpython3.7m.so.1.0 or a
# debug build's libpython3.13d.so.1.0, which export every name a deliverable uses (not a
# free-threaded build's "t" library, whose ABI is another).
LIBPYTHON_SONAME = re.compile(r"^libpython(\d+\.\d+)[dm]*\.so(\.|$)")


def libpython_version(libpython):
    """The interpreter version ("3.12") of a Linux interpreter library, from its SONAME."""
    try:
        name = elf.soname_of(libpython, bounded_read.REFERENCE_LIMIT)
    except (bounded_read.Unreadable, ELFError, OSError) as e:
        raise WrongReference("%s is no interpreter library that can be read (%s)" % (libpython, e)) from e
    m = LIBPYTHON_SONAME.match(name or "")
    if not m:
        raise WrongReference("%s is no CPython interpreter library: its SONAME is %s" % (libpython, name or "missing"))
    return m.group(1)


def require_reference(libpython, version):
    """Refuses an interpreter library of another version than the deliverable's."""
    found = libpython_version(libpython)
    if found != version:
        raise WrongReference("%s is the interpreter library of CPython %s, not of %s, the version of the file checked"
                             % (libpython, found, version))


def defined_dynamic_symbols(libpython):
    return {s.name for s in elf.open_deliverable(libpython, bounded_read.REFERENCE_LIMIT).dynamic_symbols
            if elf.defined(s)}


def check_names_in_libpython(d, version, libpython):
    dll = tables.interpreter_library(version).lower()
    imported = {n for library, items in imports(d.pe) if library.lower() == dll for n, _ in items if n}
    undefined = sorted(imported - defined_dynamic_symbols(libpython))
    return ["not defined by %s: %s" % (libpython, ", ".join(undefined))] if undefined else []


CHECKS = (
    ("64-bit x86-64 DLL", check_image_kind),
    ("no time stamps", check_no_timestamps),
    ("exports: own name, only %s at ordinal 1" % ENTRY_POINT, check_exports),
    ("interpreter names imported by name from its own python3X.dll", check_interpreter_imports),
    ("no other libraries but the start-up ones", check_other_imports),
    ("Windows path texts", check_path_texts),
    ("no paths of the checkout", check_no_build_paths),
    ("nothing runs at load: no TLS, no initialisers, entry returns TRUE", check_nothing_runs_at_load),
    ("no debug information", check_lean),
) + HARDENING_CHECKS


def hardening_faults(path):
    """Messages for each protection the DLL at path lacks, naming the file first."""
    d = open_deliverable(path)
    return ["%s lacks %s: %s" % (path, title, problem) for title, fn in HARDENING_CHECKS for problem in fn(d, None)]


def check(path, version, libpython=None):
    """Runs every check; returns [(title, problems)] in report order. With libpython (the
    same version's Linux interpreter library) the imported names are also looked up there;
    a library of another version raises WrongReference before anything is checked."""
    if libpython:
        require_reference(libpython, version)
    d = open_deliverable(path)
    results = [(title, fn(d, version)) for title, fn in CHECKS]
    if libpython:
        results.append(("imported names defined by %s" % os.path.basename(libpython),
                        check_names_in_libpython(d, version, libpython)))
    return results
