"""Small shared objects that look like a Linux deliverable to the inspection tool's ELF
checks: the same exports, interpreter names, libraries and options as the newest Linux
target's deliverable, or one of them changed; on x86-64 with the build's compiler, and on
the other architectures the checks know with Debian's cross compilers."""

import io
import os
import shutil
import struct
import tempfile
import unittest

from elftools.elf.elffile import ELFFile
from qorvix_harness import toolchains
from qorvix_tools.tables import setup_packages, targets
from qorvix_tools.inspect import elf_checks

# The fixtures look like deliverables of the newest and the oldest Linux target.
VERSION = targets.native_targets("linux")[-1].version
OLDEST = targets.native_targets("linux")[0].version


def wanted(architecture):
    """The build's own choice in each family of options the compile check looks at, as the
    deliverables of architecture have it (None: the compiler's default)."""
    return {what: value for what, _, value in elf_checks.required_code_generation(architecture)}


def good_cflags(architecture):
    """The choices of wanted(architecture), the switches recorded for that check to read,
    and what keeps a fixture's exports and imports to those of its source."""
    chosen = [value for value in wanted(architecture).values() if value]
    return chosen + ["-frecord-gcc-switches", "-fvisibility=hidden", "-fno-stack-protector"]


WANTED = wanted(targets.HOST_ARCHITECTURE)
GOOD_CFLAGS = good_cflags(targets.HOST_ARCHITECTURE)
HARDENING_LDFLAGS = targets.build_options("linux-hardening-link")
GOOD_LDFLAGS = targets.build_options("linux-libraries") + HARDENING_LDFLAGS

# The other architectures' C cross compilers (tools/setup.sh lists their packages). Their
# fixtures take the deliverables' options of their architecture (CROSS_CFLAGS), with which
# every check holds on them.
CROSS_PROGRAMS = {"aarch64": "aarch64-linux-gnu-gcc", "i686": "i686-linux-gnu-gcc"}
CROSS_COMPILERS = {architecture: shutil.which(program) for architecture, program in CROSS_PROGRAMS.items()}
CROSS_CFLAGS = {architecture: good_cflags(architecture) for architecture in CROSS_PROGRAMS}


def cross_compiler_missing(architecture):
    """None, or what to install for the cross compiler of architecture, by package name."""
    if CROSS_COMPILERS[architecture]:
        return None
    package = setup_packages.package_of(CROSS_PROGRAMS[architecture])
    return "%s (apt-get install -y %s)" % (CROSS_PROGRAMS[architecture], package.name if package else "?")


# What the patches below change: program header and dynamic entry types, and flag bits.
PT_NULL, PT_GNU_STACK = 0, 0x6474E551
DT_NULL, DT_BIND_NOW, DT_FLAGS, DT_FLAGS_1 = 0, 24, 30, 0x6FFFFFFB
DF_TEXTREL, DF_BIND_NOW, DF_1_NOW = 0x4, 0x8, 0x1
ELF64_DYN = struct.Struct("<qQ")
ELF64_PHDR_TYPE = struct.Struct("<I")


def fixture_source(names, extra="", flag_declaration="EXPORT int FLAG;"):
    """C source that exports the entry point and the flag and refers to every name."""
    data = set(targets.data_names(VERSION))
    lines = ['#define EXPORT __attribute__((visibility("default")))',
             "#define FLAG " + elf_checks.MAIN_FLAG, flag_declaration]
    for name in names:
        lines.append(("extern char %s[];" if name in data else "extern void %s(void);") % name)
    lines.append("static void *const used[] = {%s};" % ", ".join("(void *)%s" % n for n in names))
    lines.append("EXPORT void *%s(void) { return FLAG ? (void *)used : 0; }" % elf_checks.ENTRY_POINT)
    lines.append(extra)
    return "\n".join(lines) + "\n"


NAMES = targets.interpreter_names(VERSION)


def build(folder, name, source, cflags, ldflags, compiler=None):
    return toolchains.shared_object(folder, name.replace(" ", "_") + ".so", source, cflags, ldflags, compiler)


def patched(folder, name, source, patch):
    """A copy of the ELF file at source, named name in folder, whose bytes patch(data, elf)
    changes in place (elf: the original as pyelftools reads it)."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    patch(data, ELFFile(io.BytesIO(bytes(data))))
    path = os.path.join(folder, name.replace(" ", "_") + ".so")
    with open(path, "wb") as f:
        f.write(data)
    return path


def rewrite_dynamic(change):
    """Patch: the dynamic section's entries, up to its DT_NULL, given to change as a list of
    (tag, value) and written back in their slots (change keeps their number)."""
    def patch(data, elf):
        section = elf.get_section_by_name(".dynamic")
        at = section["sh_offset"]
        entries = [ELF64_DYN.unpack_from(data, at + i * ELF64_DYN.size)
                   for i in range(section["sh_size"] // ELF64_DYN.size)]
        used = entries[:[tag for tag, _ in entries].index(DT_NULL)]
        for i, entry in enumerate(change(used)):
            ELF64_DYN.pack_into(data, at + i * ELF64_DYN.size, *entry)
    return patch


def dynamic_bits(tag, clear=0, add=0):
    """A change for rewrite_dynamic: the bits clear taken from the value of tag, add set in it."""
    return lambda entries: [(t, (v & ~clear) | add if t == tag else v) for t, v in entries]


def retype_segments(old, new):
    """Patch: every program header of type old made one of type new."""
    def patch(data, elf):
        for index in range(elf["e_phnum"]):
            at = elf["e_phoff"] + index * elf["e_phentsize"]
            if ELF64_PHDR_TYPE.unpack_from(data, at)[0] == old:
                ELF64_PHDR_TYPE.pack_into(data, at, new)
    return patch


# Where e_flags lies in the ELF header, and p_align in a program header, per ELF class.
E_FLAGS_AT = {32: (36, "I"), 64: (48, "I")}
P_ALIGN_AT = {32: (28, "I"), 64: (48, "Q")}
PT_LOAD = 1


def _order(elf):
    return "<" if elf.little_endian else ">"


def with_e_flags(value):
    """Patch: e_flags set to value."""
    def patch(data, elf):
        at, fmt = E_FLAGS_AT[elf.elfclass]
        struct.pack_into(_order(elf) + fmt, data, at, value)
    return patch


def with_load_alignment(value):
    """Patch: the p_align of every LOAD segment set to value."""
    def patch(data, elf):
        at, fmt = P_ALIGN_AT[elf.elfclass]
        for index in range(elf["e_phnum"]):
            header = elf["e_phoff"] + index * elf["e_phentsize"]
            if struct.unpack_from(_order(elf) + "I", data, header)[0] == PT_LOAD:
                struct.pack_into(_order(elf) + fmt, data, header + at, value)
    return patch


# What the machine row holds a library to besides its code, changed in a copy of the
# baseline: name: (patch of the machine's row, {failing check: words of the machine's row}).
ABI_CHECK = "e_flags and LOAD alignment of the machine's ABI"
MACHINE_ABI_PATCHED = {
    "e_flags with a bit the ABI leaves clear": (
        lambda m: with_e_flags(m.e_flags | 0x1),
        lambda m: {ABI_CHECK: "e_flags 0x%x: the bits under 0x%x are 0x%x, but %s libraries have 0x%x there"
                              % (m.e_flags | 0x1, m.e_flags_mask, m.e_flags | 0x1, m.architecture, m.e_flags)}),
    "LOAD segments aligned to half the machine's pages": (
        lambda m: with_load_alignment(m.load_align // 2),
        lambda m: {ABI_CHECK: "p_align 0x%x, but %s libraries have 0x%x"
                              % (m.load_align // 2, m.architecture, m.load_align)}),
    "LOAD segments aligned to twice the machine's pages": (
        lambda m: with_load_alignment(m.load_align * 2),
        lambda m: {ABI_CHECK: "p_align 0x%x, but %s libraries have 0x%x"
                              % (m.load_align * 2, m.architecture, m.load_align)}),
}


class Fixtures(unittest.TestCase):
    """Builds the baseline in a folder of its own for the test class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-inspect-")
        cls.baseline = build(cls.folder, "baseline", fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)
