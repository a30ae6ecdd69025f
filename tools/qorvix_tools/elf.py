"""Checks of a Linux x86-64 deliverable (an ELF shared object), read with pyelftools.

Every check takes an opened deliverable and the target's interpreter version ("3.10")
and returns a list of problems; an empty list means the check passed. CHECKS lists
them in the order a report shows them.
"""

import io
import re
import struct
from collections import namedtuple

from elftools.elf.constants import SH_FLAGS
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.enums import ENUM_RELOC_TYPE_x64
from elftools.elf.gnuversions import GNUVerNeedSection
from elftools.elf.relocation import RelocationSection

from qorvix_tools import bounded_read, contract, elf_bounds, tables

MAGIC = b"\x7fELF"

ENTRY_POINT = contract.texts()["entry_point"]
MAIN_FLAG = contract.texts()["main_flag_symbol"]
MAIN_FLAG_SIZE = 4

# Weak references made by crtbeginS.o / crti.o, bound only if something provides them.
TOOLCHAIN_START_UP_NAMES = frozenset({
    "__gmon_start__", "_ITM_registerTMCloneTable", "_ITM_deregisterTMCloneTable", "__cxa_finalize",
})
NEEDED_LIBRARIES = frozenset({"libc.so.6", "libpthread.so.0"})
ALLOWED_SYMBOL_VERSIONS = frozenset({"GLIBC_2.2.5"})

# crtbeginS.o puts exactly one function in each array; anything else is the module's own.
# A library linked without the start files has neither entry, which is fine too.
TOOLCHAIN_INIT_ARRAY = ("frame_dummy",)
TOOLCHAIN_FINI_ARRAY = ("__do_global_dtors_aux",)

R_X86_64_GLOB_DAT = ENUM_RELOC_TYPE_x64["R_X86_64_GLOB_DAT"]
R_X86_64_RELATIVE = ENUM_RELOC_TYPE_x64["R_X86_64_RELATIVE"]

# A loaded deliverable: the parsed file plus the symbol facts every check needs.
Deliverable = namedtuple("Deliverable", "path elf dynamic_symbols")
# One entry of .dynsym, with its index (relocations refer to symbols by index).
DynamicSymbol = namedtuple("DynamicSymbol", "index name type bind visibility section size value version")


def _parsed(data):
    """The ELF file in data, once its headers are known to lie within it."""
    elf_bounds.check(data)
    return ELFFile(io.BytesIO(data))


def open_deliverable(path, limit=bounded_read.DELIVERABLE_LIMIT):
    """The ELF file at path, read whole (at most limit bytes); a damaged or unreadable one
    raises bounded_read.Unreadable, naming what is wrong."""
    elf = _parsed(bounded_read.read_regular(path, limit))
    return Deliverable(path, elf, _dynamic_symbols(elf))


def _symbol_versions(elf):
    """Index in .dynsym -> required version name (from .gnu.version and .gnu.version_r)."""
    versym = elf.get_section_by_name(".gnu.version")
    if versym is None:
        return {}
    names = {}
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for _, auxiliaries in section.iter_versions():
                for aux in auxiliaries:
                    names[aux["vna_other"]] = aux.name
    found = {}
    for index, entry in enumerate(versym.iter_symbols()):
        ndx = entry["ndx"]
        if isinstance(ndx, int) and ndx in names:
            found[index] = names[ndx]
    return found


def _dynamic_symbols(elf):
    dynsym = elf.get_section_by_name(".dynsym")
    if dynsym is None:
        return []
    versions = _symbol_versions(elf)
    symbols = []
    for index, sym in enumerate(dynsym.iter_symbols()):
        if index == 0:
            continue
        symbols.append(DynamicSymbol(
            index, sym.name, sym["st_info"]["type"], sym["st_info"]["bind"],
            sym["st_other"]["visibility"], sym["st_shndx"], sym["st_size"], sym["st_value"],
            versions.get(index)))
    return symbols


def build_id_of(path):
    """The GNU build ID of an ELF file as hex, or None (no ELF file, or no build ID)."""
    data = bounded_read.read_regular(path)
    return build_id(_parsed(data)) if data.startswith(MAGIC) else None


def build_id(elf):
    for section in elf.iter_sections():
        if section["sh_type"] == "SHT_NOTE":
            for note in section.iter_notes():
                if note["n_type"] == "NT_GNU_BUILD_ID":
                    return note["n_desc"]
    return None


def debug_link_of(elf):
    """(file name, CRC-32) from the .gnu_debuglink section, or None."""
    section = elf.get_section_by_name(".gnu_debuglink")
    return debug_link(section.data()) if section is not None else None


def debug_link(data):
    """(file name, CRC-32) of a .gnu_debuglink section's contents."""
    name, _, rest = data.partition(b"\0")
    crc_at = (len(name) + 1 + 3) // 4 * 4 - len(name) - 1
    (crc,) = struct.unpack_from("<I", rest, crc_at)
    return name.decode("utf-8", "replace"), crc


def debug_sections(section_names):
    """The names that hold debug information (DWARF, or the old stabs)."""
    return sorted(n for n in section_names if n.startswith((".debug_", ".zdebug_", ".stab")))


def defined(symbol):
    """Whether the dynamic symbol is defined in the file, not bound from another one."""
    return symbol.section != "SHN_UNDEF"


def _section_holding(elf, address):
    for section in elf.iter_sections():
        start = section["sh_addr"]
        if section["sh_flags"] & SH_FLAGS.SHF_ALLOC and start <= address < start + section["sh_size"]:
            return section
    return None


def _dynamic_tags(elf):
    for section in elf.iter_sections():
        if isinstance(section, DynamicSection):
            return list(section.iter_tags())
    return []


def soname_of(path, limit=bounded_read.DELIVERABLE_LIMIT):
    """The DT_SONAME entry of the ELF file at path, or None."""
    elf = _parsed(bounded_read.read_regular(path, limit))
    return next((tag.soname for tag in _dynamic_tags(elf) if tag.entry.d_tag == "DT_SONAME"), None)


def needed_libraries(elf):
    """DT_NEEDED entries, in their order."""
    return [tag.needed for tag in _dynamic_tags(elf) if tag.entry.d_tag == "DT_NEEDED"]


def _relocations(elf):
    for section in elf.iter_sections():
        if isinstance(section, RelocationSection):
            for reloc in section.iter_relocations():
                yield reloc


def _describe(symbol):
    return "%s %s %s size %d" % (symbol.type, symbol.bind, symbol.visibility, symbol.size)


def check_exported_symbols(d, version):
    """Exactly the entry point and the four-byte main-program flag, both global and default."""
    problems = []
    by_name = {s.name: s for s in d.dynamic_symbols if defined(s) and s.type != "STT_SECTION"}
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
        problems += _zero_at_load(d.elf, flag)
    return problems


def _zero_at_load(elf, symbol):
    section = _section_holding(elf, symbol.value)
    if section is None:
        return ["%s at 0x%x lies in no loaded section" % (symbol.name, symbol.value)]
    if section["sh_type"] == "SHT_NOBITS":
        return []
    offset = symbol.value - section["sh_addr"]
    initial = section.data()[offset:offset + max(symbol.size, 1)]
    if any(initial):
        return ["%s starts as %s in %s, expected zero at load" % (symbol.name, initial.hex(), section.name)]
    return []


def _got_slots_of(elf, symbol_index):
    """Addresses of GLOB_DAT slots bound to a dynamic symbol, and of any other relocation of it."""
    got, other = [], []
    for reloc in _relocations(elf):
        if reloc["r_info_sym"] == symbol_index:
            (got if reloc["r_info_type"] == R_X86_64_GLOB_DAT else other).append(reloc)
    return got, other


def _loads_of_rip_relative(elf, address):
    """True when some instruction reads the eight bytes at address by a RIP-relative
    load whose 32-bit displacement ends the instruction (mov reg, [rip+disp])."""
    for section in elf.iter_sections():
        if not section["sh_flags"] & SH_FLAGS.SHF_EXECINSTR or section["sh_type"] == "SHT_NOBITS":
            continue
        code = section.data()
        base = section["sh_addr"]
        for at in range(len(code) - 3):
            (disp,) = struct.unpack_from("<i", code, at)
            if base + at + 4 + disp == address:
                return True
    return False


def check_flag_read_through_symbol(d, version):
    """The code reads the flag's address from a GOT slot bound by R_X86_64_GLOB_DAT, so
    the definition the dynamic linker prefers (possibly another library's) is the one read."""
    flag = next((s for s in d.dynamic_symbols if s.name == MAIN_FLAG and defined(s)), None)
    if flag is None:
        return ["%s is not defined, so nothing reads it through its symbol" % MAIN_FLAG]
    got, other = _got_slots_of(d.elf, flag.index)
    problems = []
    if not got:
        problems.append("no R_X86_64_GLOB_DAT relocation against %s: the code cannot be reading it "
                        "through its dynamic symbol (linked with -Bsymbolic, or protected visibility?)"
                        % MAIN_FLAG)
    for reloc in other:
        problems.append("relocation of type %d against %s at 0x%x, expected only R_X86_64_GLOB_DAT"
                        % (reloc["r_info_type"], MAIN_FLAG, reloc["r_offset"]))
    for reloc in _relocations(d.elf):
        if reloc["r_info_type"] == R_X86_64_RELATIVE and reloc["r_addend"] == flag.value:
            problems.append("slot at 0x%x holds the flag's own address, bound without its symbol"
                            % reloc["r_offset"])
    for reloc in got:
        if not _loads_of_rip_relative(d.elf, reloc["r_offset"]):
            problems.append("no instruction loads the GOT slot of %s at 0x%x" % (MAIN_FLAG, reloc["r_offset"]))
    return problems


def check_undefined_symbols(d, version):
    """Undefined names: exactly the version's interpreter names plus weak start-up ones."""
    expected = set(tables.interpreter_names(version))
    undefined = {s.name: s for s in d.dynamic_symbols if not defined(s) and s.name}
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


def check_needed_libraries(d, version):
    """Exactly libc.so.6 and libpthread.so.0, and no search path of its own."""
    needed, problems = needed_libraries(d.elf), []
    for tag in _dynamic_tags(d.elf):
        kind = tag.entry.d_tag
        if kind == "DT_RPATH":
            problems.append("has RPATH %s" % tag.rpath)
        elif kind == "DT_RUNPATH":
            problems.append("has RUNPATH %s" % tag.runpath)
    for name in sorted(set(needed) - NEEDED_LIBRARIES):
        problems.append("extra needed library: %s" % name)
    for name in sorted(NEEDED_LIBRARIES - set(needed)):
        problems.append("missing needed library: %s" % name)
    duplicates = sorted({n for n in needed if needed.count(n) > 1})
    if duplicates:
        problems.append("needed more than once: %s" % ", ".join(duplicates))
    return problems


def check_symbol_versions(d, version):
    """No version requirement but GLIBC_2.2.5."""
    problems = []
    for section in d.elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for verneed, auxiliaries in section.iter_versions():
                for aux in auxiliaries:
                    if aux.name not in ALLOWED_SYMBOL_VERSIONS:
                        users = sorted(s.name for s in d.dynamic_symbols if s.version == aux.name)
                        problems.append("requires %s from %s (for %s)"
                                        % (aux.name, verneed.name, ", ".join(users) or "no symbol"))
    return problems


# Families of code-generation options that must show in the record, as (what, family).
# Within a family the last option on a command line is the one that counts; the value
# wanted is the build's own, the last of the family in the build-options table.
CHECKED_FAMILIES = (
    ("full optimisation", re.compile(r"^-O(\d*|s|z|g|fast)$")),
    ("position-independent code", re.compile(r"^-f(no-)?(pic|PIC|pie|PIE)$")),
    ("baseline x86-64", re.compile(r"^-march=")),
    ("generic tuning", re.compile(r"^-mtune=")),
    ("wrapping signed overflow", re.compile(r"^-f(no-)?(wrapv|trapv)$")),
)


def required_code_generation():
    """(what, family, value wanted) for each checked family, from the build's options."""
    options = tables.build_options("common-compile") + tables.build_options("linux-compile")
    required = []
    for what, family in CHECKED_FAMILIES:
        chosen = [o for o in options if family.match(o)]
        if not chosen:
            raise ValueError("%s names no option for %s" % (tables.BUILD_OPTIONS_TABLE, what))
        required.append((what, family, chosen[-1]))
    return required


def recorded_command_lines(elf):
    section = elf.get_section_by_name(".GCC.command.line")
    if section is None:
        return None
    return [text.decode("utf-8", "replace") for text in section.data().split(b"\0") if text.strip()]


def check_compile_options(d, version):
    """Every recorded compiler command line ends up at the build's own choice of each
    checked family (read from .GCC.command.line, written by -frecord-gcc-switches)."""
    lines = recorded_command_lines(d.elf)
    if lines is None:
        return ["no .GCC.command.line section: the file was not built with -frecord-gcc-switches"]
    if not lines:
        return [".GCC.command.line is empty"]
    problems = []
    for line in lines:
        options = line.split()
        for what, family, wanted in required_code_generation():
            chosen = [o for o in options if family.match(o)]
            last = chosen[-1] if chosen else None
            if last != wanted:
                problems.append("%s: wanted %s, got %s in: %s" % (what, wanted, last or "nothing", line))
    return problems


def _array_entries(elf, section):
    """Function addresses held by an .init_array/.fini_array section, after relocation."""
    start, size = section["sh_addr"], section["sh_size"]
    data = section.data()
    entries = {start + at: struct.unpack_from("<Q", data, at)[0] for at in range(0, size, 8)}
    for reloc in _relocations(elf):
        if reloc["r_offset"] in entries and reloc["r_info_type"] == R_X86_64_RELATIVE:
            entries[reloc["r_offset"]] = reloc["r_addend"]
        elif reloc["r_offset"] in entries:
            entries[reloc["r_offset"]] = ("relocation type %d" % reloc["r_info_type"], reloc)
    return [entries[k] for k in sorted(entries)]


def _function_names(elf):
    symtab = elf.get_section_by_name(".symtab")
    if symtab is None:
        return None
    names = {}
    for sym in symtab.iter_symbols():
        if sym["st_info"]["type"] == "STT_FUNC" and sym["st_shndx"] != "SHN_UNDEF":
            names.setdefault(sym["st_value"], sym.name)
    return names


def check_no_constructors(d, version):
    """.init_array and .fini_array hold nothing or only crtbeginS.o's entries; no .ctors/.dtors or preinit."""
    problems = []
    names = _function_names(d.elf)
    for section_name, allowed in ((".init_array", TOOLCHAIN_INIT_ARRAY), (".fini_array", TOOLCHAIN_FINI_ARRAY)):
        section = d.elf.get_section_by_name(section_name)
        entries = _array_entries(d.elf, section) if section is not None else []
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
        if d.elf.get_section_by_name(section_name) is not None:
            problems.append("has a %s section" % section_name)
    return problems


def check_lean(d, version):
    """No debug information: it is shipped apart, in the file the .gnu_debuglink names."""
    carried = debug_sections(section.name for section in d.elf.iter_sections())
    return ["carries debug information: %s" % ", ".join(carried)] if carried else []


# The loader's protections. The sections it writes bound addresses into, which RELRO must
# cover; each way the dynamic section can state a fact, as (tag, bit in its value or None
# for the tag alone, name).
GOT_SECTIONS = (".got", ".got.plt")
PF_X = 0x1
BIND_NOW_MARKS = (("DT_BIND_NOW", None, "DT_BIND_NOW"), ("DT_FLAGS", 0x8, "DF_BIND_NOW"),
                  ("DT_FLAGS_1", 0x1, "DF_1_NOW"))
TEXTREL_MARKS = (("DT_TEXTREL", None, "DT_TEXTREL"), ("DT_FLAGS", 0x4, "DF_TEXTREL"))


def dynamic_marks(elf, wanted):
    """The names of those marks in wanted that the dynamic section carries."""
    tags = [(tag.entry.d_tag, tag.entry.d_val) for tag in _dynamic_tags(elf)]
    return [name for tag, bit, name in wanted if any(t == tag and (bit is None or value & bit) for t, value in tags)]


def _segments(elf, kind):
    return [s for s in elf.iter_segments() if s["p_type"] == kind]


def check_relro(d, version):
    """A PT_GNU_RELRO segment covers every GOT section: the loader makes the bound addresses
    read-only once it has written them."""
    relro = [(s["p_vaddr"], s["p_vaddr"] + s["p_memsz"]) for s in _segments(d.elf, "PT_GNU_RELRO")]
    if not relro:
        return ["no PT_GNU_RELRO segment: the GOT stays writable after load (link with -z relro)"]
    problems = []
    for name in GOT_SECTIONS:
        section = d.elf.get_section_by_name(name)
        if section is None or not section["sh_size"]:
            continue
        start, end = section["sh_addr"], section["sh_addr"] + section["sh_size"]
        if not any(low <= start and end <= high for low, high in relro):
            problems.append("%s (0x%x-0x%x) lies outside the RELRO segment (%s): it stays writable after load"
                            % (name, start, end, ", ".join("0x%x-0x%x" % r for r in relro)))
    return problems


def check_bind_now(d, version):
    """DT_BIND_NOW, DF_BIND_NOW in DT_FLAGS or DF_1_NOW in DT_FLAGS_1."""
    if dynamic_marks(d.elf, BIND_NOW_MARKS):
        return []
    return ["none of %s: names may be bound lazily (link with -z now)"
            % ", ".join(name for _, _, name in BIND_NOW_MARKS)]


def check_stack(d, version):
    """A PT_GNU_STACK segment without PF_X; without one the loader may make the stack executable."""
    stacks = _segments(d.elf, "PT_GNU_STACK")
    if not stacks:
        return ["no PT_GNU_STACK segment: the loader may make the stack executable (link with -z noexecstack)"]
    return ["PT_GNU_STACK has PF_X (flags 0x%x): it asks for an executable stack" % s["p_flags"]
            for s in stacks if s["p_flags"] & PF_X]


def check_no_text_relocations(d, version):
    """Neither DT_TEXTREL nor DF_TEXTREL: the loader never has to write into the code."""
    found = dynamic_marks(d.elf, TEXTREL_MARKS)
    return ["has %s: the loader has to write into its code to relocate it" % " and ".join(found)] if found else []


HARDENING_CHECKS = (
    ("RELRO over the GOT", check_relro),
    ("immediate binding (BIND_NOW)", check_bind_now),
    ("non-executable stack", check_stack),
    ("no text relocations", check_no_text_relocations),
)

CHECKS = (
    ("exported symbols", check_exported_symbols),
    ("main-program flag read through its dynamic symbol", check_flag_read_through_symbol),
    ("undefined symbols", check_undefined_symbols),
    ("needed libraries and search paths", check_needed_libraries),
    ("symbol versions", check_symbol_versions),
    ("compile options", check_compile_options),
    ("no constructors of its own", check_no_constructors),
    ("no debug information", check_lean),
) + HARDENING_CHECKS


def hardening_faults(path):
    """Messages for each protection the shared object at path lacks, naming the file first."""
    d = open_deliverable(path)
    return ["%s lacks %s: %s" % (path, title, problem) for title, fn in HARDENING_CHECKS for problem in fn(d, None)]


def check(path, version):
    """Runs every check; returns [(title, problems)] in report order."""
    d = open_deliverable(path)
    if d.elf["e_machine"] != "EM_X86_64" or d.elf.elfclass != 64:
        return [("x86-64 shared object", ["machine %s, class %d" % (d.elf["e_machine"], d.elf.elfclass)])]
    return [(title, fn(d, version)) for title, fn in CHECKS]
