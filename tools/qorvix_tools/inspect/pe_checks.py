"""Checks of a Windows deliverable (a PE DLL), on the reader's record. What they need to know
of the DLL's machine (the optional header's magic, the entry point's code, the
DllCharacteristics it carries) is the row of targets/windows_machines.tsv for the
architecture whose machine the platform policy names.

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
from qorvix_tools.tables import contract, targets, windows_machines
from qorvix_tools.binary import bounded_read, elf, pe
from qorvix_tools.policy import platform_tags

from . import common_checks
from .common_checks import check_lean

ENTRY_POINT = contract.texts("windows")["entry_point"]
IMAGE_FILE_DLL = 0x2000
# The width of an address in an image of each optional-header magic (PE32+, PE32).
ADDRESS_SIZES = {0x20B: 8, 0x10B: 4}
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

# Sections in which toolchains keep initialiser tables of their own layout.
INITIALISER_SECTIONS = (".CRT", ".ctors", ".dtors", ".init_array", ".fini_array", ".tls")


def architecture(f):
    """The architecture of the file's machine, as the platform policy names it, or None."""
    return platform_tags.architecture_of("windows", f.machine_name)


def machine_of(f):
    """The WindowsMachine row of the file's architecture, or None when no table knows it."""
    return windows_machines.windows_machines().get(architecture(f))


def _unknown_machine(f):
    return "machine %s (0x%04x) is none that %s and %s both know" % (
        f.machine_name, f.machine, platform_tags.POLICY_TABLE, windows_machines.WINDOWS_MACHINES_TABLE)


def check_image_kind(f, version):
    m = machine_of(f)
    if m is None:
        return [_unknown_machine(f)]
    problems = []
    if f.magic != m.magic:
        problems.append("optional header magic 0x%x, but %s DLLs are %s (0x%x)"
                        % (f.magic, m.display, windows_machines.MAGICS[m.magic], m.magic))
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
    start_up = platform_tags.own_promise("windows", architecture(f)).start_up_libraries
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


def _in_code(f, address):
    """Whether an absolute address, as the image writes it for its preferred base, lies in an
    executable section."""
    rva = address - f.image_base
    return any(s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, len(s.data))
               for s in _code_sections(f))


def _constructor_lists(f):
    """(rva, entries) of each -1 ... 0 pointer list in an executable section.

    GNU ld lays out the constructor and destructor lists as a -1 address, the entries, and a
    0 address, aligned to an address's width inside .text; a start-up routine would walk
    them at load. The width is the image's (8 bytes in PE32+, 4 in PE32). Each entry is the
    address of a function, so a run of words that holds anything else, or is not ended by 0,
    is code that happens to hold a -1 (frequent among PE32's 4-byte words), not a list."""
    found = []
    size = ADDRESS_SIZES.get(f.magic, 8)
    word = struct.Struct("<Q" if size == 8 else "<I")
    list_start = (1 << (8 * size)) - 1
    start_bytes = word.pack(list_start)
    for section in _code_sections(f):
        body = section.data
        start = (-section.virtual_address) % size
        offset = body.find(start_bytes, start)
        while 0 <= offset <= len(body) - size:
            if (offset - start) % size:
                offset = body.find(start_bytes, offset + 1)
                continue
            entries, ended = [], False
            for at in range(offset + size, len(body) - size + 1, size):
                (value,) = word.unpack_from(body, at)
                if value == 0:
                    ended = True
                if value == 0 or not _in_code(f, value):
                    break
                entries.append(value)
            if ended:
                found.append((section.virtual_address + offset, entries))
            offset = body.find(start_bytes, offset + size)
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
    m = machine_of(f)
    if not f.entry_point:
        problems.append("has no entry point")
    elif m is None:
        problems.append(_unknown_machine(f))
    else:
        code = pe.bytes_at(f, f.entry_point, len(m.entry_body))
        if code != m.entry_body:
            problems.append("entry point code %s is not just '%s'" % (code.hex(" "), m.entry_text))
    return problems


# The loader's protections: the section flags that must not come together. The
# DllCharacteristics bits every deliverable carries are its machine's row's.
WRITE_AND_EXECUTE = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE
# Base relocations of this type only pad a block; they relocate nothing.
IMAGE_REL_BASED_ABSOLUTE = 0


def check_dll_characteristics(f, version):
    """Those of the machine's row: DYNAMIC_BASE (the loader may place it anywhere), NX_COMPAT
    (data is not executable), and HIGH_ENTROPY_VA (anywhere in the 64-bit address space) for
    PE32+ or NO_SEH (no address of it is taken for an exception handler) for x86's PE32."""
    m = machine_of(f)
    if m is None:
        return [_unknown_machine(f)]
    value = f.dll_characteristics
    return ["DllCharacteristics 0x%04x lacks %s" % (value, name) for name, bit in m.characteristics if not value & bit]


def _characteristics_title():
    """'DllCharacteristics: x86-64 DYNAMIC_BASE, ...; x86 ...': each machine's, from its row."""
    return "DllCharacteristics: " + "; ".join("%s %s" % (m.display, ", ".join(name for name, _ in m.characteristics))
                                              for m in windows_machines.windows_machines().values())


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
    (_characteristics_title(), check_dll_characteristics),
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
    ("a DLL of a known machine, with its optional header", check_image_kind),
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
    """Runs every check; returns [(title, problems)] in report order, or only the first when
    the machine is none the tables know (nothing else can be judged then). With reference (the
    ElfFile of the same version's Linux interpreter library, require_reference() passed) the
    imported names are also looked up there."""
    if machine_of(f) is None:
        return [(CHECKS[0][0], check_image_kind(f, version))]
    results = [(title, fn(f, version)) for title, fn in CHECKS]
    if reference is not None:
        results.append(("imported names defined by %s" % os.path.basename(reference.path),
                        check_names_in_libpython(f, version, reference)))
    return results
