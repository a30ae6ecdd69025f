"""Checks of a Linux deliverable (an ELF shared object), on the reader's record. What
differs between machines (word size, byte order, the ABI's e_flags, the LOAD alignment,
relocation types, how code loads a GOT slot) is the row of targets/machines.tsv for the
architecture the platform policy names the file's machine with.

Every check takes the ElfFile of a deliverable and the target's interpreter version ("3.10")
and returns a list of problems; an empty list means the check passed. CHECKS lists them in
the order a report shows them.
"""

import os
import re

from qorvix_tools import paths
from qorvix_tools.tables import contract, machines, targets
from qorvix_tools.binary import elf
from qorvix_tools.policy import platform_tags

from . import common_checks, slot_loads
from .common_checks import check_lean

ENTRY_POINT = contract.texts()["entry_point"]
MAIN_FLAG = contract.texts()["main_flag_symbol"]
MAIN_FLAG_SIZE = 4

# Weak references made by crtbeginS.o / crti.o, bound only if something provides them.
TOOLCHAIN_START_UP_NAMES = frozenset({
    "__gmon_start__", "_ITM_registerTMCloneTable", "_ITM_deregisterTMCloneTable", "__cxa_finalize",
})

# crtbeginS.o puts exactly one function in each array; anything else is the module's own.
# A library linked without the start files has neither entry, which is fine too.
TOOLCHAIN_INIT_ARRAY = ("frame_dummy",)
TOOLCHAIN_FINI_ARRAY = ("__do_global_dtors_aux",)


def architecture(f):
    """The architecture of the file's machine, as the platform policy names it, or None."""
    return platform_tags.architecture_of("linux", f.machine)


def machine_of(f):
    """The Machine row of the file's architecture (check() makes sure there is one)."""
    return machines.machine(architecture(f))


def _promise(f):
    """The project's own promise for its Linux libraries of f's architecture
    (targets/own_promise.tsv)."""
    return platform_tags.own_promise("linux", architecture(f))


def _describe(symbol):
    return "%s %s %s size %d" % (symbol.type, symbol.bind, symbol.visibility, symbol.size)


def _section_holding(f, address):
    for section in f.sections:
        if section.flags & elf.SHF_ALLOC and section.address <= address < section.address + section.size:
            return section
    return None


def check_machine_abi(f, version):
    """The e_flags bits that identify the ABI and the p_align of every LOAD segment are
    those of the machine row."""
    m = machine_of(f)
    problems = []
    if f.flags & m.e_flags_mask != m.e_flags:
        problems.append("e_flags 0x%x: the bits under 0x%x are 0x%x, but %s libraries have 0x%x there (%s)"
                        % (f.flags, m.e_flags_mask, f.flags & m.e_flags_mask, m.architecture, m.e_flags,
                           machines.MACHINES_TABLE))
    loads = _segments(f, "PT_LOAD")
    if not loads:
        problems.append("no LOAD segment")
    for s in loads:
        if s.align != m.load_align:
            problems.append("LOAD segment at 0x%x: p_align 0x%x, but %s libraries have 0x%x (%s)"
                            % (s.address, s.align, m.architecture, m.load_align, machines.MACHINES_TABLE))
    return problems


def check_exported_symbols(f, version):
    """Exactly the entry point and the four-byte main-program flag, both global and default."""
    problems = []
    by_name = {s.name: s for s in f.symbols if elf.defined(s) and s.type != "STT_SECTION"}
    extra = sorted(set(by_name) - {ENTRY_POINT, MAIN_FLAG})
    missing = sorted({ENTRY_POINT, MAIN_FLAG} - set(by_name))
    for name in missing:
        problems.append("missing export: %s" % name)
    for name in extra:
        problems.append("extra export: %s (%s)" % (name, _describe(by_name[name])))
    entry = by_name.get(ENTRY_POINT)
    if entry and (entry.type, entry.bind, entry.visibility) != ("STT_FUNC", "STB_GLOBAL", "STV_DEFAULT"):
        problems.append("%s is %s, expected STT_FUNC STB_GLOBAL STV_DEFAULT" % (ENTRY_POINT, _describe(entry)))
    flag = by_name.get(MAIN_FLAG)
    if flag:
        wanted = ("STT_OBJECT", "STB_GLOBAL", "STV_DEFAULT", MAIN_FLAG_SIZE)
        if (flag.type, flag.bind, flag.visibility, flag.size) != wanted:
            problems.append("%s is %s, expected STT_OBJECT STB_GLOBAL STV_DEFAULT size %d"
                            % (MAIN_FLAG, _describe(flag), MAIN_FLAG_SIZE))
        problems += _zero_at_load(f, flag)
    return problems


def _zero_at_load(f, symbol):
    section = _section_holding(f, symbol.value)
    if section is None:
        return ["%s at 0x%x lies in no loaded section" % (symbol.name, symbol.value)]
    if section.type == "SHT_NOBITS":
        return []
    offset = symbol.value - section.address
    initial = section.data[offset:offset + max(symbol.size, 1)]
    if any(initial):
        return ["%s starts as %s in %s, expected zero at load" % (symbol.name, initial.hex(), section.name)]
    return []


def check_flag_read_through_symbol(f, version):
    """The code reads the flag's address from a GOT slot bound by the machine's GLOB_DAT, so
    the definition the dynamic linker prefers (possibly another library's) is the one read."""
    flag = next((s for s in f.symbols if s.name == MAIN_FLAG and elf.defined(s)), None)
    if flag is None:
        return ["%s is not defined, so nothing reads it through its symbol" % MAIN_FLAG]
    m = machine_of(f)
    glob_dat = m.prefix + "_GLOB_DAT"
    against = [r for r in f.relocations if r.symbol == flag.index]
    got = [r for r in against if r.type == m.glob_dat]
    problems = []
    if not got:
        problems.append("no %s relocation against %s: the code cannot be reading it "
                        "through its dynamic symbol (linked with -Bsymbolic, or protected visibility?)"
                        % (glob_dat, MAIN_FLAG))
    for reloc in against:
        if reloc.type != m.glob_dat:
            problems.append("relocation of type %d against %s at 0x%x, expected only %s"
                            % (reloc.type, MAIN_FLAG, reloc.offset, glob_dat))
    for reloc in f.relocations:
        if reloc.type == m.relative and reloc.addend == flag.value:
            problems.append("slot at 0x%x holds the flag's own address, bound without its symbol" % reloc.offset)
    refusal = slot_loads.scan_refusal(f) if got else None
    if refusal:
        return problems + ["cannot look for the loads of the GOT slot of %s: %s" % (MAIN_FLAG, refusal)]
    loaded = slot_loads.loaded_slots(f, m, [reloc.offset for reloc in got])
    for reloc in got:
        if reloc.offset not in loaded:
            problems.append("no instruction loads the GOT slot of %s at 0x%x" % (MAIN_FLAG, reloc.offset))
    return problems


def check_call_binding(f, version):
    """Calls to other libraries are bound as the machine row's calls column says. none: no
    call through the PLT, no JUMP_SLOT relocation, since the deliverables call the
    interpreter through GOT slots (-fno-plt); a .plt holding only the linker's header stub
    calls nothing. bound-at-load: JUMP_SLOT relocations are bound when the library is loaded
    (BIND_NOW) into slots inside RELRO, so none is written later."""
    m = machine_of(f)
    names = {s.index: s.name for s in f.symbols}
    jump_slots = [r for r in f.relocations if r.type == m.jump_slot]
    if m.calls == "none":
        return ["%s_JUMP_SLOT relocation against %s at 0x%x: a call goes through the PLT"
                % (m.prefix, names.get(r.symbol, "symbol %d" % r.symbol), r.offset) for r in jump_slots]
    problems = []
    if jump_slots and not dynamic_marks(f, BIND_NOW_MARKS):
        problems.append("%d %s_JUMP_SLOT relocations but none of %s: calls are bound lazily"
                        % (len(jump_slots), m.prefix, ", ".join(name for _, _, name in BIND_NOW_MARKS)))
    relro = [(s.address, s.address + s.memory_size) for s in _segments(f, "PT_GNU_RELRO")]
    for r in jump_slots:
        if not any(low <= r.offset and r.offset + f.elf_class // 8 <= high for low, high in relro):
            problems.append("the %s_JUMP_SLOT slot of %s at 0x%x lies outside RELRO: it stays writable after load"
                            % (m.prefix, names.get(r.symbol, "symbol %d" % r.symbol), r.offset))
    return problems


def check_undefined_symbols(f, version):
    """Undefined names: exactly the version's interpreter names plus weak start-up ones."""
    expected = set(targets.interpreter_names(version))
    undefined = {s.name: s for s in f.symbols if not elf.defined(s) and s.name}
    problems = []
    missing = sorted(expected - set(undefined))
    extra = sorted(set(undefined) - expected - TOOLCHAIN_START_UP_NAMES)
    if missing:
        problems.append("interpreter names not used (%d): %s" % (len(missing), ", ".join(missing)))
    for name in extra:
        sym = undefined[name]
        where = "@" + sym.version if sym.version else ""
        problems.append("unexpected undefined symbol: %s%s" % (name, where))
    for name in sorted(TOOLCHAIN_START_UP_NAMES & set(undefined)):
        if undefined[name].bind != "STB_WEAK":
            problems.append("start-up symbol %s is %s, expected STB_WEAK" % (name, undefined[name].bind))
    for name in sorted(expected & set(undefined)):
        if undefined[name].version:
            problems.append("interpreter name %s asks for version %s" % (name, undefined[name].version))
    return problems


def check_nothing_from_the_c_library(f, version):
    """No undefined name but an interpreter's (of any version: which ones the version uses
    is the undefined-symbols check's) and the start-up files' weak ones: the module calls
    nothing in the C library. A compiler may make a block copy or clear a call to memcpy or
    memset; the C library binds that, by the version the link recorded."""
    interpreter = {entry.name for entry in targets.names_table()}
    problems = []
    for s in f.symbols:
        if elf.defined(s) or not s.name or s.name in interpreter or s.name in TOOLCHAIN_START_UP_NAMES:
            continue
        if s.library is not None:
            problems.append("imports %s from %s (version %s)" % (s.name, s.library, s.version))
        else:
            problems.append("imports %s, which is in no version's list of interpreter names (%s) nor a start-up "
                            "name: the C library's, or an interpreter name the list lacks"
                            % (s.name, os.path.relpath(targets.NAMES_TABLE, paths.ROOT)))
    return problems


def check_needed_libraries(f, version):
    """Exactly the libraries the project promises (libc.so.6 and libpthread.so.0), and no
    search path of its own."""
    wanted, problems = _promise(f).libraries, []
    for tag, _, text in f.dynamic:
        if tag == "DT_RPATH":
            problems.append("has RPATH %s" % text)
        elif tag == "DT_RUNPATH":
            problems.append("has RUNPATH %s" % text)
    for name in sorted(set(f.needed) - wanted):
        problems.append("extra needed library: %s" % name)
    for name in sorted(wanted - set(f.needed)):
        problems.append("missing needed library: %s" % name)
    duplicates = sorted({n for n in f.needed if f.needed.count(n) > 1})
    if duplicates:
        problems.append("needed more than once: %s" % ", ".join(duplicates))
    return problems


def check_symbol_versions(f, version):
    """No version requirement but those the project promises (the architecture's base glibc version)."""
    allowed = _promise(f).versions
    return ["requires %s from %s (for %s)" % (name, library, ", ".join(f.versions[(library, name)]) or "no symbol")
            for library, name in f.version_needs if name not in allowed]


# Families of code-generation options the record must show the build's choice of, as
# (what, family, fixed). Within a family the last option on a command line is the one that
# counts; the value wanted is the build's own, the last of the family in the options of the
# file's architecture. A fixed family has a value on every architecture; for another one an
# architecture may choose none, and then no recorded line may name one (the compiler's
# default holds, which records nothing of that family).
CHECKED_FAMILIES = (
    ("full optimisation", re.compile(r"^-O(\d*|s|z|g|fast)$"), True),
    ("position-independent code", re.compile(r"^-f(no-)?(pic|PIC|pie|PIE)$"), True),
    ("instruction set baseline", re.compile(r"^-march="), False),
    ("tuning", re.compile(r"^-mtune="), False),
    ("wrapping signed overflow", re.compile(r"^-f(no-)?(wrapv|trapv)$"), True),
)


def required_code_generation(architecture_name):
    """(what, family, value wanted or None) for each checked family, from the build's
    options of that architecture."""
    options = (targets.build_options("common-compile") + targets.build_options("linux-compile")
               + targets.build_options(targets.architecture_option_set("linux", architecture_name)))
    required = []
    for what, family, fixed in CHECKED_FAMILIES:
        chosen = [o for o in options if family.match(o)]
        if not chosen and fixed:
            raise ValueError("%s names no option for %s" % (targets.BUILD_OPTIONS_TABLE, what))
        required.append((what, family, chosen[-1] if chosen else None))
    return required


def recorded_command_lines(f):
    section = elf.section_named(f.sections, ".GCC.command.line")
    if section is None:
        return None
    return [text.decode("utf-8", "replace") for text in section.data.split(b"\0") if text.strip()]


def check_compile_options(f, version):
    """Every recorded compiler command line ends up at the build's own choice of each
    checked family (read from .GCC.command.line, written by -frecord-gcc-switches)."""
    lines = recorded_command_lines(f)
    if lines is None:
        return ["no .GCC.command.line section: the file was not built with -frecord-gcc-switches"]
    if not lines:
        return [".GCC.command.line is empty"]
    problems = []
    required = required_code_generation(architecture(f))
    for line in lines:
        options = line.split()
        for what, family, wanted in required:
            chosen = [o for o in options if family.match(o)]
            last = chosen[-1] if chosen else None
            if last != wanted:
                problems.append("%s: wanted %s, got %s in: %s"
                                % (what, wanted or "the compiler's default", last or "nothing", line))
    return problems


def _array_entries(f, section):
    """Function addresses held by an .init_array/.fini_array section, after relocation."""
    m = machine_of(f)
    # What the file holds of the array: none of it for SHT_NOBITS, whatever sh_size declares.
    # Its words are of the file's class and byte order.
    start, size, word = section.address, len(section.data), f.elf_class // 8
    entries = {start + at: int.from_bytes(section.data[at:at + word], f.byte_order) for at in range(0, size, word)}
    for reloc in f.relocations:
        if reloc.offset in entries and reloc.type == m.relative:
            entries[reloc.offset] = reloc.addend
        elif reloc.offset in entries:
            entries[reloc.offset] = ("relocation type %d" % reloc.type, reloc)
    return [entries[k] for k in sorted(entries)]


def check_no_constructors(f, version):
    """.init_array and .fini_array hold nothing or only crtbeginS.o's entries; no .ctors/.dtors or preinit."""
    problems = []
    names = f.function_names
    for section_name, allowed in ((".init_array", TOOLCHAIN_INIT_ARRAY), (".fini_array", TOOLCHAIN_FINI_ARRAY)):
        section = elf.section_named(f.sections, section_name)
        entries = _array_entries(f, section) if section is not None else []
        if entries and names is None:
            problems.append("cannot name the %d %s entries: the file has no symbol table" % (len(entries), section_name))
            continue
        found = []
        for entry in entries:
            if isinstance(entry, tuple):
                found.append(entry[0])
            else:
                found.append(names.get(entry, "unnamed code at 0x%x" % entry))
        if found and tuple(found) != allowed:
            problems.append("%s holds %s, expected only %s" % (section_name, found, list(allowed)))
    for section_name in (".ctors", ".dtors", ".preinit_array"):
        if elf.section_named(f.sections, section_name) is not None:
            problems.append("has a %s section" % section_name)
    return problems


# The loader's protections. The sections it writes bound addresses into, which RELRO must
# cover; each way the dynamic section can state a fact, as (tag, bit in its value or None
# for the tag alone, name).
GOT_SECTIONS = (".got", ".got.plt")
PF_X = 0x1
BIND_NOW_MARKS = (("DT_BIND_NOW", None, "DT_BIND_NOW"), ("DT_FLAGS", 0x8, "DF_BIND_NOW"),
                  ("DT_FLAGS_1", 0x1, "DF_1_NOW"))
TEXTREL_MARKS = (("DT_TEXTREL", None, "DT_TEXTREL"), ("DT_FLAGS", 0x4, "DF_TEXTREL"))


def dynamic_marks(f, wanted):
    """The names of those marks in wanted that the dynamic section carries."""
    return [name for tag, bit, name in wanted
            if any(t == tag and (bit is None or value & bit) for t, value, _ in f.dynamic)]


def _segments(f, kind):
    return [s for s in f.segments if s.type == kind]


def check_relro(f, version):
    """A PT_GNU_RELRO segment covers every GOT section: the loader makes the bound addresses
    read-only once it has written them."""
    relro = [(s.address, s.address + s.memory_size) for s in _segments(f, "PT_GNU_RELRO")]
    if not relro:
        return ["no PT_GNU_RELRO segment: the GOT stays writable after load (link with -z relro)"]
    problems = []
    for name in GOT_SECTIONS:
        section = elf.section_named(f.sections, name)
        if section is None or not section.size:
            continue
        start, end = section.address, section.address + section.size
        if not any(low <= start and end <= high for low, high in relro):
            problems.append("%s (0x%x-0x%x) lies outside the RELRO segment (%s): it stays writable after load"
                            % (name, start, end, ", ".join("0x%x-0x%x" % r for r in relro)))
    return problems


def check_bind_now(f, version):
    """DT_BIND_NOW, DF_BIND_NOW in DT_FLAGS or DF_1_NOW in DT_FLAGS_1."""
    if dynamic_marks(f, BIND_NOW_MARKS):
        return []
    return ["none of %s: names may be bound lazily (link with -z now)"
            % ", ".join(name for _, _, name in BIND_NOW_MARKS)]


def check_stack(f, version):
    """A PT_GNU_STACK segment without PF_X; without one the loader may make the stack executable."""
    stacks = _segments(f, "PT_GNU_STACK")
    if not stacks:
        return ["no PT_GNU_STACK segment: the loader may make the stack executable (link with -z noexecstack)"]
    return ["PT_GNU_STACK has PF_X (flags 0x%x): it asks for an executable stack" % s.flags
            for s in stacks if s.flags & PF_X]


def check_no_text_relocations(f, version):
    """Neither DT_TEXTREL nor DF_TEXTREL: the loader never has to write into the code."""
    found = dynamic_marks(f, TEXTREL_MARKS)
    return ["has %s: the loader has to write into its code to relocate it" % " and ".join(found)] if found else []


HARDENING_CHECKS = (
    ("RELRO over the GOT", check_relro),
    ("immediate binding (BIND_NOW)", check_bind_now),
    ("non-executable stack", check_stack),
    ("no text relocations", check_no_text_relocations),
)

CHECKS = (
    ("e_flags and LOAD alignment of the machine's ABI", check_machine_abi),
    ("exported symbols", check_exported_symbols),
    ("main-program flag read through its dynamic symbol", check_flag_read_through_symbol),
    ("no calls through the PLT", check_call_binding),
    ("undefined symbols", check_undefined_symbols),
    ("nothing imported from the C library", check_nothing_from_the_c_library),
    ("needed libraries and search paths", check_needed_libraries),
    ("symbol versions", check_symbol_versions),
    ("compile options", check_compile_options),
    ("no constructors of its own", check_no_constructors),
    ("no debug information", check_lean),
) + HARDENING_CHECKS


def hardening_faults(f):
    """Messages for each protection the shared object lacks, naming the file first."""
    return common_checks.hardening_faults(f, HARDENING_CHECKS)


def check(f, version):
    """Runs every check; returns [(title, problems)] in report order."""
    known = architecture(f)
    table = machines.machines()
    if known not in table:
        return [("shared object of a known machine",
                 ["machine %s is none that %s and %s both know"
                  % (f.machine, platform_tags.POLICY_TABLE, machines.MACHINES_TABLE)])]
    if f.elf_class != table[known].elf_class:
        return [("shared object of a known machine",
                 ["ELF class %d, but %s files are ELF%d" % (f.elf_class, known, table[known].elf_class)])]
    # Every word the checks read is in the file's byte order; the code they decode is the row's.
    if f.byte_order != table[known].byte_order:
        return [("shared object of a known machine",
                 ["EI_DATA %d (%s-endian), but %s files are %s-endian (EI_DATA %d, %s)"
                  % (machines.BYTE_ORDERS[f.byte_order], f.byte_order, known, table[known].byte_order,
                     machines.BYTE_ORDERS[table[known].byte_order], machines.MACHINES_TABLE)])]
    return [(title, fn(f, version)) for title, fn in CHECKS]
