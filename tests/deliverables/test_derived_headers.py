"""The pyconfig.h of the aarch64 and i686 deliverables, derived from x86-64's of the same
version by targets/pyconfig_overrides.tsv: the rewriting on small headers, the header each
derived deliverable was built against, and what the x86-64 header does to an i686 build."""

import os
import shutil
import subprocess
import tempfile
import unittest

from elf_fixtures import CROSS_COMPILERS, cross_compiler_missing
from qorvix_harness import build, testing
from qorvix_tools.headers import derived_pyconfig
from qorvix_tools.tables import pyconfig_overrides

Row = pyconfig_overrides.Override

# name: (header lines, rows, lines wanted)
REWRITES = {
    "a size changed": (["#define SIZEOF_LONG 8"], [Row("SIZEOF_LONG", "4", "")], ["#define SIZEOF_LONG 4"]),
    "a defined macro left undefined": (["#define HAVE_GCC_UINT128_T 1"], [Row("HAVE_GCC_UINT128_T", None, "")],
                                       ["/* #undef HAVE_GCC_UINT128_T */"]),
    "an undefined macro defined": (["/* #undef HAVE_USABLE_WCHAR_T */"], [Row("HAVE_USABLE_WCHAR_T", "1", "")],
                                   ["#define HAVE_USABLE_WCHAR_T 1"]),
    "a longer name with the same start kept": (
        ["#define SIZEOF_LONG 8", "#define SIZEOF_LONG_DOUBLE 16", "#define SIZEOF_LONG_LONG 8"],
        [Row("SIZEOF_LONG", "4", "")],
        ["#define SIZEOF_LONG 4", "#define SIZEOF_LONG_DOUBLE 16", "#define SIZEOF_LONG_LONG 8"]),
    "a macro the header does not configure stays out": (
        ["#define SIZEOF_INT 4"], [Row("PY_SUPPORT_TIER", "2", "")], ["#define SIZEOF_INT 4"]),
    "a mention in a comment or a condition kept": (
        ["/* SIZEOF_LONG is the size of long */", "#ifndef SIZEOF_LONG", "#  define SIZEOF_LONG 8"],
        [Row("SIZEOF_LONG", "4", "")],
        ["/* SIZEOF_LONG is the size of long */", "#ifndef SIZEOF_LONG", "#  define SIZEOF_LONG 8"]),
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def settings(text):
    """{macro: value or None} of the configured macros of a pyconfig.h text."""
    found = {}
    for line in text.split("\n"):
        match = derived_pyconfig.DEFINED.match(line)
        if match:
            found[match.group(1)] = line.split(None, 2)[2] if len(line.split(None, 2)) == 3 else ""
        match = derived_pyconfig.UNDEFINED.match(line)
        if match:
            found[match.group(1)] = None
    return found


class Rewriting(unittest.TestCase):
    def test_each_row_changes_its_macro_alone(self):
        for name, (lines, rows, wanted) in REWRITES.items():
            with self.subTest(name):
                self.assertEqual(derived_pyconfig.derived_text("\n".join(lines), rows).split("\n"), wanted)

    def test_the_real_header_is_read_through_debian_s_wrapper(self):
        with tempfile.TemporaryDirectory() as folder:
            include = os.path.join(folder, "include")
            own = os.path.join(include, "python3.12")
            wrapper = '#  include <x86_64-linux-gnu/python3.12/pyconfig.h>\n'
            write(os.path.join(own, "pyconfig.h"), wrapper)
            real = os.path.join(include, "x86_64-linux-gnu", "python3.12", "pyconfig.h")
            write(real, "#define SIZEOF_LONG 8\n")
            self.assertEqual(derived_pyconfig.source_header([own, include]), real)
            source, text = derived_pyconfig.derive("i686", [own, include])
            self.assertEqual(source, real)
            self.assertIn("#define SIZEOF_LONG 4\n", text)
            # Without the folder above, only the wrapper is found: refused, not rewritten.
            with self.assertRaises(derived_pyconfig.DeriveError) as caught:
                derived_pyconfig.derive("i686", [own])
            self.assertIn("only includes another pyconfig.h", str(caught.exception))

    def test_an_architecture_without_a_table_entry_is_refused(self):
        with self.assertRaises(derived_pyconfig.DeriveError) as caught:
            derived_pyconfig.derive("x86_64", ["/nonexistent"])
        self.assertIn("has no rows for 'x86_64'", str(caught.exception))


class BuiltHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.derived = [d for d in build.deliverables("linux", architecture=None) if d.interpreter_source == "derived"]
        if not cls.derived:
            testing.missing("no deliverable with derived headers was built")

    def test_each_derived_header_differs_from_x86_64_s_by_the_table_only(self):
        table = pyconfig_overrides.overrides()
        for d in self.derived:
            with self.subTest(d.id):
                source = derived_pyconfig.source_header(build.interpreter(d.headers["from"]).include_dirs)
                with open(source, encoding="utf-8") as f:
                    base = settings(f.read())
                with open(os.path.join(d.include, "pyconfig.h"), encoding="utf-8") as f:
                    derived = settings(f.read())
                rows = {row.macro: row.value for row in table[d.architecture] if row.macro in base}
                self.assertTrue(rows)
                self.assertEqual({m: v for m, v in derived.items() if base.get(m, v) != v or m not in base}, rows)
                self.assertEqual(set(derived), set(base))
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(d.include), "x86_64-linux-gnu")))

    def test_the_i686_compiler_refuses_x86_64_s_header_and_takes_the_derived_one(self):
        missing = cross_compiler_missing("i686")
        if missing:
            testing.missing(missing)
        i686 = [d for d in self.derived if d.architecture == "i686"]
        self.assertTrue(i686)
        for d in i686:
            with self.subTest(d.id), tempfile.TemporaryDirectory() as folder:
                # The same headers with x86-64's own settings in place of the derived ones.
                x86_64 = os.path.join(folder, os.path.basename(d.include))
                shutil.copytree(d.include, x86_64)
                shutil.copyfile(derived_pyconfig.source_header(build.interpreter(d.headers["from"]).include_dirs),
                                os.path.join(x86_64, "pyconfig.h"))
                for dirs, fails in (([x86_64], True), ([d.include], False)):
                    result = subprocess.run([CROSS_COMPILERS["i686"], "-fsyntax-only", "-x", "c", "-"]
                                            + ["-I" + i for i in dirs], input="#include <Python.h>\n",
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
                    self.assertEqual(result.returncode != 0, fails, result.stdout)
                    if fails:
                        self.assertIn("LONG_BIT definition appears wrong", result.stdout)


if __name__ == "__main__":
    unittest.main()
