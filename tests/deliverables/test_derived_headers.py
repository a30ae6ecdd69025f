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

VERSION = "3.12"
# The lines of x86-64's pyconfig.h around the byte order's macro, as autoconf writes them.
FIXTURE_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyconfig_byte_order.h")


def row(macro, value, first="3.7", last="-", line=1):
    return pyconfig_overrides.Override(macro, first, last, value, "", "overrides.tsv:%d" % line)


# name: (header lines, rows, lines wanted), each header of VERSION
REWRITES = {
    "a size changed": (["#define SIZEOF_LONG 8"], [row("SIZEOF_LONG", "4")], ["#define SIZEOF_LONG 4"]),
    "a defined macro left undefined": (["#define HAVE_GCC_UINT128_T 1"], [row("HAVE_GCC_UINT128_T", None)],
                                       ["/* #undef HAVE_GCC_UINT128_T */"]),
    "an undefined macro defined": (["/* #undef HAVE_USABLE_WCHAR_T */"], [row("HAVE_USABLE_WCHAR_T", "1")],
                                   ["#define HAVE_USABLE_WCHAR_T 1"]),
    # autoconf writes the byte order's macro with spaces after the '#' (and others with one)
    "an undefined macro in autoconf's spacing defined": (
        ["/* #  undef WORDS_BIGENDIAN */", "/* # undef _MINIX */"], [row("WORDS_BIGENDIAN", "1"), row("_MINIX", "1")],
        ["#define WORDS_BIGENDIAN 1", "#define _MINIX 1"]),
    "a longer name with the same start kept": (
        ["#define SIZEOF_LONG 8", "#define SIZEOF_LONG_DOUBLE 16", "#define SIZEOF_LONG_LONG 8"],
        [row("SIZEOF_LONG", "4")],
        ["#define SIZEOF_LONG 4", "#define SIZEOF_LONG_DOUBLE 16", "#define SIZEOF_LONG_LONG 8"]),
    "a row of later versions, for a macro the header does not configure, stays out": (
        ["#define SIZEOF_INT 4"], [row("PY_SUPPORT_TIER", "2", first="3.13")], ["#define SIZEOF_INT 4"]),
    "of two rows of a macro, the one of the version holds": (
        ["#define SIZEOF_TIME_T 8"], [row("SIZEOF_TIME_T", "4", last="3.11"), row("SIZEOF_TIME_T", "8", first="3.12")],
        ["#define SIZEOF_TIME_T 8"]),
    "of two rows of a macro, the one of the version holds, whichever comes first": (
        ["#define SIZEOF_TIME_T 8"], [row("SIZEOF_TIME_T", "6", first="3.12"), row("SIZEOF_TIME_T", "4", last="3.11")],
        ["#define SIZEOF_TIME_T 6"]),
}

# name: (header lines, rows, words of the refusal): a row the header gives nothing to do,
# or a macro the header configures that the rows leave as x86-64 has it.
REFUSALS = {
    "a row that matches no line": (
        ["#define SIZEOF_INT 4"], [row("PY_SUPPORT_TIER", "2", line=7)],
        "the row overrides.tsv:7 (PY_SUPPORT_TIER, CPython 3.7 and later) matches no line of pyconfig.h, CPython 3.12's"),
    "a row whose macro is only mentioned in a comment or a condition": (
        ["/* SIZEOF_LONG is the size of long */", "#ifndef SIZEOF_LONG", "#  define SIZEOF_LONG 8"],
        [row("SIZEOF_LONG", "4", line=3)], "the row overrides.tsv:3 (SIZEOF_LONG, CPython 3.7 and later) matches no line"),
    "an undefined macro written in no form autoconf writes": (
        ["/* # undef  WORDS_BIGENDIAN */", "#undef WORDS_BIGENDIAN"], [row("WORDS_BIGENDIAN", "1", line=2)],
        "the row overrides.tsv:2 (WORDS_BIGENDIAN, CPython 3.7 and later) matches no line"),
    "a configured macro whose row ends before the version": (
        ["#define SIZEOF_TIME_T 8"], [row("SIZEOF_TIME_T", "4", last="3.11", line=5)],
        "pyconfig.h, CPython 3.12's pyconfig.h, configures SIZEOF_TIME_T, which the row overrides.tsv:5 "
        "(SIZEOF_TIME_T, CPython 3.7-3.11) leaves out"),
    "a configured macro whose row starts after the version": (
        ["/* #  undef WORDS_BIGENDIAN */"], [row("WORDS_BIGENDIAN", "1", first="3.13", line=4)],
        "configures WORDS_BIGENDIAN, which the row overrides.tsv:4 (WORDS_BIGENDIAN, CPython 3.13 and later) leaves out"),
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
                text = derived_pyconfig.derived_text("\n".join(lines), rows, VERSION, "pyconfig.h")
                self.assertEqual(text.split("\n"), wanted)

    def test_a_row_that_changes_nothing_or_a_macro_no_row_holds_for_is_refused_naming_the_row(self):
        for name, (lines, rows, words) in REFUSALS.items():
            with self.subTest(name):
                with self.assertRaises(derived_pyconfig.DeriveError) as caught:
                    derived_pyconfig.derived_text("\n".join(lines), rows, VERSION, "pyconfig.h")
                self.assertIn(words, str(caught.exception))

    def test_a_big_endian_override_turns_the_fixture_header_s_byte_order(self):
        with open(FIXTURE_HEADER, encoding="utf-8") as f:
            fixture = f.read()
        text = derived_pyconfig.derived_text(fixture, [row("WORDS_BIGENDIAN", "1")], VERSION, FIXTURE_HEADER)
        self.assertEqual(settings(fixture)["WORDS_BIGENDIAN"], None)
        self.assertEqual(settings(text), dict(settings(fixture), WORDS_BIGENDIAN="1"))
        # What the build's C compiler makes of each: the macro is defined by the derived header only.
        for header, wanted in ((fixture, False), (text, True)):
            macros = subprocess.run([build.toolchain().c_compiler, "-E", "-dM", "-undef", "-x", "c", "-"], input=header,
                                    stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout.split("\n")
            self.assertEqual("#define WORDS_BIGENDIAN 1" in macros, wanted, header)

    def test_two_rows_of_a_macro_may_hold_for_different_versions_only(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "overrides.tsv")
            cases = [("3.7\t3.12", "3.13\t-", None),
                     ("3.7\t-", "3.13\t-", "overrides.tsv:2: i686 has a row for SIZEOF_TIME_T already (%s:1)" % path),
                     ("3.7\t3.13", "3.13\t-", "has a row for SIZEOF_TIME_T already")]
            for older, newer, words in cases:
                with self.subTest(older=older, newer=newer):
                    write(path, "i686\tSIZEOF_TIME_T\t%s\t4\tthen\ni686\tSIZEOF_TIME_T\t%s\t8\tnow\n" % (older, newer))
                    if words is None:
                        rows = pyconfig_overrides.overrides(path)["i686"]
                        self.assertEqual([(r.first, r.last, r.value) for r in rows], [("3.7", "3.12", "4"), ("3.13", "-", "8")])
                        continue
                    with self.assertRaises(ValueError) as caught:
                        pyconfig_overrides.overrides(path)
                    self.assertIn(words, str(caught.exception))

    def test_the_real_header_is_read_through_debian_s_wrapper(self):
        with tempfile.TemporaryDirectory() as folder:
            include = os.path.join(folder, "include")
            own = os.path.join(include, "python3.12")
            wrapper = '#  include <x86_64-linux-gnu/python3.12/pyconfig.h>\n'
            write(os.path.join(own, "pyconfig.h"), wrapper)
            real = os.path.join(include, "x86_64-linux-gnu", "python3.12", "pyconfig.h")
            # A line for each macro of the i686 rows, as x86-64's 3.12 header has them.
            write(real, "".join("#define %s 8\n" % r.macro for r in pyconfig_overrides.overrides()["i686"]
                                if pyconfig_overrides.applies(r, "3.12")))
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
                rows = {row.macro: row.value for row in table[d.architecture]
                        if pyconfig_overrides.applies(row, d.version)}
                self.assertTrue(rows)
                self.assertLessEqual(set(rows), set(base))
                changed = {m: v for m, v in rows.items() if base[m] != v}
                self.assertEqual({m: v for m, v in derived.items() if base.get(m, v) != v or m not in base}, changed)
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
