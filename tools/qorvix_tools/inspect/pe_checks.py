"""Checks of a Windows x86-64 deliverable (a PE DLL), on the reader's record.

Every check takes the PeFile of a deliverable and the target's interpreter version ("3.10")
and returns a list of problems; an empty list means the check passed. CHECKS lists them
in the order a report shows them; check() is what tools/inspect_deliverable.py calls.

One more check needs a file from outside the deliverable: that every interpreter name it
imports is defined by the same version's Linux libpython, a stand-in for the real
python3X.dll that is not available here. Run everything, that check included, with

    /usr/bin/python3 tools/inspect_deliverable.py FILE --libpython /path/libpython3.X.so

The reference library is taken when its SONAME names the deliverable's version (see
LIBPYTHON_SONAME); a library of another version, or no interpreter library at all, is
refused before anything is checked.
"""

import os
import re
import struct

from elftools.common.exceptions import ELFError

from qorvix_tools import paths
from qorvix_tools.tables import contract, targets
from qorvix_tools.binary import bounded_read, elf, pe
from qorvix_tools.policy import platform_tags

from . import common_checks
from .common_checks import check_lean

ENTRY_POINT = contract.texts("windows")["entry_point"]
# The architecture these checks are written for, as the platform tables name it.
ARCHITECTURE = "x86_64"
IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_DLL = 0x2000
PE32_PLUS = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
# Data directories, by their index.
BASERELOC_DIRECTORY = 5
TLS_DIRECTORY = 9
# Section characteristics.
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000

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


def check_image_kind(f, version):
    problems = []
    if f.machine != IMAGE_FILE_MACHINE_AMD64:
        problems.append("machine 0x%04x, expected AMD64 (0x8664)" % f.machine)
    if f.magic != PE32_PLUS:
        problems.append("optional header magic 0x%x, expected PE32+ (0x20b)" % f.magic)
    if not f.characteristics & IMAGE_FILE_DLL:
        problems.append("the DLL characteristic is not set (characteristics 0x%04x)" % f.characteristics)
    if f.subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append("subsystem %d, expected %d (Windows GUI, as Windows tools set for a DLL)"
                        % (f.subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI))
    return problems


def check_no_timestamps(f, version):
    return ["%s has time stamp 0x%08x" % (where, stamp) for where, stamp in f.time_stamps if stamp]


def check_exports(f, version):
    if f.export is None:
        return ["no export directory"]
    problems = []
    own_name = os.path.basename(f.path)
    if f.export.name != own_name:
        problems.append("export directory names %r, the file is %r" % (f.export.name, own_name))
    if f.export.base != 1:
        problems.append("ordinal base %d, expected 1" % f.export.base)
    symbols = f.export.symbols
    if [(s.name, s.ordinal) for s in symbols] != [(ENTRY_POINT, 1)]:
        problems.append("exports %s, expected only %s at ordinal 1"
                        % (", ".join("%s@%d" % (s.name or "(no name)", s.ordinal) for s in symbols) or "nothing",
                           ENTRY_POINT))
    problems += ["%s is forwarded to %s" % (s.name, s.forwarder) for s in symbols if s.forwarder]
    return problems


def check_interpreter_imports(f, version):
    dll = targets.interpreter_library(version).lower()
    expected = set(targets.interpreter_names(version))
    entries = [items for library, items in f.imports if library.lower() == dll]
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


def check_other_imports(f, version):
    dll = targets.interpreter_library(version).lower()
    start_up = platform_tags.own_promise("windows", ARCHITECTURE).start_up_libraries
    problems = []
    for library, items in f.imports:
        if library.lower() != dll and library.lower() not in start_up:
            names = ", ".join(n if n else "#%d" % o for n, o in items)
            problems.append("imports %s (%s)" % (library, names))
    problems += ["delay-loads %s" % library for library in f.delay_imports]
    return problems


def check_path_texts(f, version):
    problems = ["does not hold %r" % t.rstrip(b"\0").decode() for t in WINDOWS_TEXTS if t not in f.data]
    problems += ["holds the slash form %r" % t.decode() for t in SLASH_TEXTS if t in f.data]
    return problems


def check_no_build_paths(f, version):
    forms = {paths.ROOT.encode("utf-8"), paths.ROOT.encode("utf-16-le"),
             paths.ROOT.replace("/", "\\").encode("utf-8")}
    return ["holds the checkout path %r" % paths.ROOT] if any(form in f.data for form in forms) else []


def _code_sections(f):
    return [section for section in f.sections if section.characteristics & IMAGE_SCN_MEM_EXECUTE]


def _constructor_lists(f):
    """(rva, entries) of each -1 ... 0 pointer list in an executable section.

    GNU ld lays out the constructor and destructor lists as a -1 qword, the entries, and a
    0 qword, 8-aligned inside .text; a start-up routine would walk them at load."""
    found = []
    start_bytes = struct.pack("<Q", LIST_START)
    for section in _code_sections(f):
        body = section.data
        start = (-section.virtual_address) % 8
        offset = body.find(start_bytes, start)
        while 0 <= offset <= len(body) - 8:
            if (offset - start) % 8:
                offset = body.find(start_bytes, offset + 1)
                continue
            entries = []
            for at in range(offset + 8, len(body) - 7, 8):
                value = struct.unpack_from("<Q", body, at)[0]
                if value in (0, LIST_START):
                    break
                entries.append(value)
            found.append((section.virtual_address + offset, entries))
            offset = body.find(start_bytes, offset + 8)
    return found


def check_nothing_runs_at_load(f, version):
    problems = []
    if any(f.directories[TLS_DIRECTORY]):
        problems.append("has a TLS directory (its callbacks would run at load)")
    for section in f.sections:
        if section.name.startswith(INITIALISER_SECTIONS):
            problems.append("has an initialiser section %s" % section.name)
    code = sum(len(section.data) for section in _code_sections(f))
    if code > bounded_read.CODE_SCAN_LIMIT:
        problems.append("cannot look for initialiser lists: the executable sections hold %d bytes, more than the %d "
                        "the scan reads" % (code, bounded_read.CODE_SCAN_LIMIT))
    else:
        problems += ["the initialiser list at RVA 0x%x holds %d entries" % (rva, len(entries))
                     for rva, entries in _constructor_lists(f) if entries]
    if not f.entry_point:
        problems.append("has no entry point")
    else:
        code = pe.bytes_at(f, f.entry_point, len(RETURN_TRUE))
        if code != RETURN_TRUE:
            problems.append("entry point code %s is not just 'mov eax, 1; ret'" % code.hex(" "))
    return problems


# The loader's protections: the DllCharacteristics bits every deliverable carries, and the
# section flags that must not come together.
REQUIRED_DLL_CHARACTERISTICS = (("DYNAMIC_BASE", 0x0040), ("NX_COMPAT", 0x0100), ("HIGH_ENTROPY_VA", 0x0020))
WRITE_AND_EXECUTE = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE
# Base relocations of this type only pad a block; they relocate nothing.
IMAGE_REL_BASED_ABSOLUTE = 0


def check_dll_characteristics(f, version):
    """DYNAMIC_BASE (the loader may place it anywhere), NX_COMPAT (data is not executable) and
    HIGH_ENTROPY_VA (anywhere in the 64-bit address space)."""
    value = f.dll_characteristics
    return ["DllCharacteristics 0x%04x lacks %s" % (value, name)
            for name, bit in REQUIRED_DLL_CHARACTERISTICS if not value & bit]


def check_base_relocations(f, version):
    """A base relocation directory that relocates something, so the image can load at
    another address than its preferred base."""
    address, size = f.directories[BASERELOC_DIRECTORY]
    if not address or not size:
        return ["no base relocation directory: the image loads only at its preferred base"]
    relocating = [kind for kind, count in f.base_relocation_counts.items() if kind != IMAGE_REL_BASED_ABSOLUTE and count]
    return [] if relocating else ["the base relocation directory (%d bytes) relocates nothing" % size]


def check_no_writable_code(f, version):
    """No section both writable and executable."""
    return ["section %s is both writable and executable (characteristics 0x%08x)" % (s.name, s.characteristics)
            for s in f.sections if s.characteristics & WRITE_AND_EXECUTE == WRITE_AND_EXECUTE]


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


def read_reference(libpython):
    """The ElfFile of a Linux interpreter library, its loader facts only."""
    try:
        return elf.read(libpython, bounded_read.REFERENCE_LIMIT, full=False)
    except (bounded_read.Unreadable, ELFError, OSError) as e:
        raise WrongReference("%s is no interpreter library that can be read (%s)" % (libpython, e)) from e


def libpython_version(reference):
    """The interpreter version ("3.12") of a Linux interpreter library's ElfFile, from its SONAME."""
    m = LIBPYTHON_SONAME.match(reference.soname or "")
    if not m:
        raise WrongReference("%s is no CPython interpreter library: its SONAME is %s"
                             % (reference.path, reference.soname or "missing"))
    return m.group(1)


def require_reference(reference, version):
    """Refuses an interpreter library of another version than the deliverable's."""
    found = libpython_version(reference)
    if found != version:
        raise WrongReference("%s is the interpreter library of CPython %s, not of %s, the version of the file checked"
                             % (reference.path, found, version))


def check_names_in_libpython(f, version, reference):
    dll = targets.interpreter_library(version).lower()
    imported = {n for library, items in f.imports if library.lower() == dll for n, _ in items if n}
    undefined = sorted(imported - {s.name for s in reference.symbols if elf.defined(s)})
    return ["not defined by %s: %s" % (reference.path, ", ".join(undefined))] if undefined else []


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


def hardening_faults(f):
    """Messages for each protection the DLL lacks, naming the file first."""
    return common_checks.hardening_faults(f, HARDENING_CHECKS)


def check(f, version, reference=None):
    """Runs every check; returns [(title, problems)] in report order. With reference (the
    ElfFile of the same version's Linux interpreter library, require_reference() passed) the
    imported names are also looked up there."""
    results = [(title, fn(f, version)) for title, fn in CHECKS]
    if reference is not None:
        results.append(("imported names defined by %s" % os.path.basename(reference.path),
                        check_names_in_libpython(f, version, reference)))
    return results
