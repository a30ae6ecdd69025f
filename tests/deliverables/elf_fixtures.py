"""Small shared objects that look like a Linux deliverable to the inspection tool's ELF
checks: the same exports, interpreter names, libraries and options as the newest Linux
target's deliverable, or one of them changed."""

import shutil
import tempfile
import unittest

from qorvix_harness import toolchains
from qorvix_tools import elf, tables

# The fixtures look like deliverables of the newest and the oldest Linux target.
VERSION = tables.targets("linux")[-1].version
OLDEST = tables.targets("linux")[0].version

# The build's own choice in each family of options the compile check looks at, as the
# deliverables have it; the switches recorded for that check to read; and what keeps a
# fixture's exports and imports to those of its source.
WANTED = {what: wanted for what, _, wanted in elf.required_code_generation()}
GOOD_CFLAGS = list(WANTED.values()) + ["-frecord-gcc-switches", "-fvisibility=hidden", "-fno-stack-protector"]
GOOD_LDFLAGS = tables.build_options("linux-libraries")


def fixture_source(names, extra="", flag_declaration="EXPORT int FLAG;"):
    """C source that exports the entry point and the flag and refers to every name."""
    data = set(tables.data_names(VERSION))
    lines = ['#define EXPORT __attribute__((visibility("default")))',
             "#define FLAG " + elf.MAIN_FLAG, flag_declaration]
    for name in names:
        lines.append(("extern char %s[];" if name in data else "extern void %s(void);") % name)
    lines.append("static void *const used[] = {%s};" % ", ".join("(void *)%s" % n for n in names))
    lines.append("EXPORT void *%s(void) { return FLAG ? (void *)used : 0; }" % elf.ENTRY_POINT)
    lines.append(extra)
    return "\n".join(lines) + "\n"


NAMES = tables.interpreter_names(VERSION)


def build(folder, name, source, cflags, ldflags):
    return toolchains.shared_object(folder, name.replace(" ", "_") + ".so", source, cflags, ldflags)


class Fixtures(unittest.TestCase):
    """Builds the baseline in a folder of its own for the test class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-inspect-")
        cls.baseline = build(cls.folder, "baseline", fixture_source(NAMES), GOOD_CFLAGS, GOOD_LDFLAGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)
