"""Small DLLs linked like the Windows deliverables of one architecture (same toolchain, same
link flags, same entry point, an import library from the same export list) that import
every interpreter name of the newest version, carry the Windows path texts and export the
entry point; build_fixture makes one with a change or two, for the PE checks to catch."""

import os
import struct

import pefile
from qorvix_harness import build, toolchains
from qorvix_tools.tables import contract, targets, windows_machines
from qorvix_tools.binary.import_def import def_text
from qorvix_tools.inspect import pe_checks
from qorvix_tools.policy import platform_tags


def newest_target(architecture=targets.HOST_ARCHITECTURE):
    """The newest Windows target of the architecture, whose deliverable the fixtures look like."""
    return targets.targets("windows", architecture=architecture)[-1]


def pyd_name(architecture=targets.HOST_ARCHITECTURE):
    return targets.deliverable_name(newest_target(architecture))


def other_name(architecture=targets.HOST_ARCHITECTURE):
    """Another deliverable's file name of the architecture, for the fixture renamed after linking."""
    return targets.deliverable_name(targets.targets("windows", architecture=architecture)[0])


# The fixtures of x86-64 by default.
TARGET = newest_target()
VERSION = TARGET.version
PYD_NAME = pyd_name()
INTERPRETER_LIBRARY = TARGET.interpreter_library
OTHER_NAME = other_name()

TEMPLATE = r"""
%(declarations)s
static const char texts[] = %(texts)s;
static const void *volatile sink;
/* An address held in data, as the module definition holds its slots': the loader relocates it. */
static const void *const addresses[] = {texts};

__declspec(dllexport) const void *%(entry_point)s(void) {
%(uses)s
    sink = addresses;
    return texts;
}
%(extra)s
"""
# The Windows path texts as one C literal of NUL-separated texts.
WINDOWS_TEXTS = '"%s"' % "\\0".join(contract.texts("windows")[k].replace("\\", "\\\\") for k in pe_checks.PATH_TEXTS)


def interpreter_libraries():
    """{version: path} of the shared libpython of each version's interpreter the build chose
    (the x86-64 one), where it has one."""
    plan = build.plan()
    found = {v: build.interpreter(c.interpreter).library for v, c in plan.choices.items() if c.interpreter}
    return {v: library for v, library in found.items() if library}


def build_fixture(folder, changes, architecture=targets.HOST_ARCHITECTURE):
    """The fixture DLL of the architecture with changes: drop, more_names or imports
    (interpreter names left out, added to the export list, or imported besides), texts, extra
    (C code), entry (the entry point's source), cflags, link, libs, patch (a function given
    the linked file's bytes, to change in place, and the file as pefile reads it), rename
    (the file's name after linking)."""
    t = newest_target(architecture)
    version = t.version
    windows = build.windows_link(architecture)
    names = [n for n in targets.interpreter_names(version) if n not in changes.get("drop", ())]
    extra_names = changes.get("more_names", [])
    imports = names + [n.split()[0] for n in extra_names] + changes.get("imports", [])
    source = TEMPLATE % {
        "declarations": "\n".join("extern __declspec(dllimport) char %s;" % n for n in imports),
        "uses": "\n".join("    sink = &%s;" % n for n in imports),
        "texts": changes.get("texts", WINDOWS_TEXTS),
        "extra": changes.get("extra", ""),
        "entry_point": pe_checks.ENTRY_POINT,
    }
    entry = ("entry.c", changes["entry"] + "\n") if "entry" in changes else windows["entry_source"]
    definition = def_text(version) + "".join("    %s\n" % n for n in extra_names)
    # The entry point is compiled as the deliverables' is; the fixture's code needs no more.
    pyd = toolchains.windows_image(
        folder, targets.deliverable_name(t), [("fixture.c", source), entry],
        compile_flags=["-O2", "-fno-stack-protector", "-w"] + windows["entry_flags"] + changes.get("cflags", []),
        link_flags=windows["link_flags"] + changes.get("link", []),
        imports=[(t.interpreter_library, definition)], libraries=changes.get("libs", []), architecture=architecture)
    if "patch" in changes:
        with open(pyd, "rb") as f:
            data = bytearray(f.read())
        changes["patch"](data, pefile.PE(data=bytes(data)))
        with open(pyd, "wb") as f:
            f.write(data)
    if "rename" in changes:
        renamed = os.path.join(folder, changes["rename"])
        os.rename(pyd, renamed)
        pyd = renamed
    return pyd


def without_base_relocations(data, image):
    """Patch: the base relocation directory's entry emptied, as if the linker had made none."""
    entry = image.OPTIONAL_HEADER.DATA_DIRECTORY[pe_checks.BASERELOC_DIRECTORY]
    struct.pack_into("<II", data, entry.get_file_offset(), 0, 0)


def without_no_seh(data, image):
    """Patch: DllCharacteristics without NO_SEH, as a DLL that may register handlers has it."""
    header = image.OPTIONAL_HEADER
    struct.pack_into("<H", data, header.get_field_absolute_offset("DllCharacteristics"),
                     header.DllCharacteristics & ~windows_machines.DLL_CHARACTERISTICS["NO_SEH"])


def as_the_other_kind_of_machine(data, image):
    """Patch: the file header's machine made that of a Windows architecture whose images are
    of the other kind (PE32 for a PE32+ file, PE32+ for a PE32 one), the rest left as linked."""
    other = next(a for a, m in windows_machines.windows_machines().items() if m.magic != image.OPTIONAL_HEADER.Magic)
    machine = pefile.MACHINE_TYPE[platform_tags.policies("windows", other)[0].machine]
    struct.pack_into("<H", data, image.FILE_HEADER.get_field_absolute_offset("Machine"), machine)


def of_an_unknown_machine(data, image):
    """Patch: the file header's machine made ARM64's (0xaa64), which no table here knows."""
    struct.pack_into("<H", data, image.FILE_HEADER.get_field_absolute_offset("Machine"), 0xAA64)


def with_padding_relocations_only(data, image):
    """Patch: every base relocation turned into padding, which relocates nothing."""
    for block in image.DIRECTORY_ENTRY_BASERELOC:
        for entry in block.entries:
            struct.pack_into("<H", data, entry.struct.get_file_offset(), pe_checks.IMAGE_REL_BASED_ABSOLUTE)
