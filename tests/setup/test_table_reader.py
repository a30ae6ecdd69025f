"""The one reader of the tables (tools/write_cmake_tables.py), through the configure step of a
copy of the source tree: a bad row of any table stops the configure step naming the file
and line, a good one reaches the build's plan, and a change to a table or to the reader runs
the configure step again. The roots' tables are read as CMake reads the reader's output: the
values each variable has once the file is included, whatever the file's own form."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from qorvix_harness import build
from qorvix_tools import paths
from qorvix_tools.packaging import sdist
from qorvix_tools.plan import records
from qorvix_tools.roots import interpreter_root
from qorvix_tools.tables import machines

READER = os.path.join(paths.ROOT, "tools", "write_cmake_tables.py")
GENERATED = "qorvix_tables.cmake"

# Run by `cmake -P`: includes the reader's output TABLES and writes each variable of NAMES
# to OUT as a line "name<TAB>value" (a list's items joined by ';', as CMake holds it).
VALUES_SCRIPT = """\
include("${TABLES}")
file(WRITE "${OUT}" "")
foreach(name IN LISTS NAMES)
  file(APPEND "${OUT}" "${name}\t${${name}}\n")
endforeach()
"""


def cmake_values(generated, names):
    """{name: [items]} of the variables as CMake holds them once the reader's output is
    included; a variable it leaves unset has no items."""
    folder = os.path.dirname(generated)
    script, out = os.path.join(folder, "values.cmake"), os.path.join(folder, "values.tsv")
    with open(script, "w", encoding="utf-8") as f:
        f.write(VALUES_SCRIPT)
    subprocess.run(["cmake", "-DTABLES=" + generated, "-DNAMES=" + ";".join(names), "-DOUT=" + out, "-P", script],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with open(out, encoding="utf-8") as f:
        rows = [line.split("\t", 1) for line in f.read().splitlines()]
    return {name: value.split(";") if value else [] for name, value in rows}


def drop_last_field(fields):
    return fields[:-1]


def with_field(index, value):
    return lambda fields: fields[:index] + [value] + fields[index + 1:]


# Each case: what it is, the table, which of its rows (counted from 0, comments and blank
# lines left out; or the first whose fields a function accepts), the change to that row's
# fields, and what the message says after the file and line.
CASES = [
    ("targets: a field short", "targets/targets.tsv", 3, drop_last_field, "10 fields, expected 11"),
    ("targets: a version not like 3.12", "targets/targets.tsv", 4, with_field(2, "3.x"),
     "version must be written like 3.12, not '3.x'"),
    ("targets: an empty field", "targets/targets.tsv", 2, with_field(5, ""), "suffix is empty"),
    ("targets: a row twice", "targets/targets.tsv", 1, with_field(2, "3.7"), "a second row for linux-3.7"),
    ("targets: a cross row twice", "targets/targets.tsv", lambda f: f[1] == "aarch64" and f[2] != "3.7",
     with_field(2, "3.7"), "a second row for linux-aarch64-3.7"),
    ("targets: an architecture the machine table lacks", "targets/targets.tsv", lambda f: f[0] == "linux",
     with_field(1, "riscv64"), "architecture must be one of %s (the rows of " % ", ".join(machines.machines())),
    ("targets: an x86-64 row with derived headers", "targets/targets.tsv",
     lambda f: f[:2] == ["linux", "x86_64"], with_field(8, "derived"),
     "interpreter_source of a x86_64 row must be host, not 'derived'"),
    ("targets: an i686 row with the host's headers", "targets/targets.tsv", lambda f: f[1] == "i686",
     with_field(8, "host"), "interpreter_source of a i686 row must be derived or root, not 'host'"),
    ("targets: a ';' in a field", "targets/targets.tsv", 5, with_field(5, ".so;.so"),
     "'.so;.so' holds a ';', which the build cannot keep in one value"),
    ("pyconfig overrides: an unknown architecture", "targets/pyconfig_overrides.tsv", 1, with_field(0, "x86_64"),
     "architecture must be one of aarch64, i686, not 'x86_64'"),
    ("pyconfig overrides: a macro twice", "targets/pyconfig_overrides.tsv", 1, with_field(1, "HAVE_GCC_ASM_FOR_X64"),
     "aarch64 has a row for HAVE_GCC_ASM_FOR_X64 already"),
    ("pyconfig overrides: no value", "targets/pyconfig_overrides.tsv", 6, with_field(4, ""),
     "the value and the reason must not be empty"),
    ("pyconfig overrides: first after last", "targets/pyconfig_overrides.tsv", lambda f: f[2] == "3.10",
     with_field(3, "3.8"), "first 3.10 comes after last 3.8"),
    ("interpreter names: a field short", "targets/interpreter_names.tsv", 6, drop_last_field,
     "3 fields, expected 4"),
    ("interpreter names: an unknown kind", "targets/interpreter_names.tsv", 2, with_field(1, "macro"),
     "kind must be one of function, data, not 'macro'"),
    ("interpreter names: first after last", "targets/interpreter_names.tsv", 7, with_field(2, "3.99"),
     "first 3.99 comes after last 3.12"),
    ("build options: the option missing", "targets/build_options.tsv", 7, lambda f: f[:1],
     "1 fields, expected 2 or 3"),
    ("build options: an unknown effect", "targets/build_options.tsv", 5, lambda f: f[:2] + ["run"],
     "effect must be one of load, not 'run'"),
    ("texts: a field short", "module/texts.tsv", 1, drop_last_field, "2 fields, expected 3"),
    ("failure points: a field short", "module/failure_points.tsv", 2, drop_last_field, "5 fields, expected 6"),
]


def changed_table(path, row, change):
    """Rewrites the table at path with one row changed; returns that row's line number."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    numbers = [n for n, line in enumerate(lines) if line and not line.startswith("#")]
    at = numbers[row] if isinstance(row, int) else next(n for n in numbers if row(lines[n].split("\t")))
    lines[at] = "\t".join(change(lines[at].split("\t")))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return at + 1


@contextlib.contextmanager
def kept(path):
    """The file at path as it was, once the block ends."""
    with open(path, "rb") as f:
        saved = f.read()
    try:
        yield path
    finally:
        with open(path, "wb") as f:
            f.write(saved)


def run(*command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                            **kwargs)
    return result.returncode, " ".join(result.stdout.split())


class TreeCopy(unittest.TestCase):
    """A copy of the files a source build needs (the sdist's), made once for the class; each
    case puts back the table it changes."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-tables-")
        cls.tree = os.path.join(cls.folder, "tree")
        for relative in sdist.source_files(build.source_dir()):
            target = os.path.join(cls.tree, relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(build.source_dir(), relative), target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def configure(self, binary, *args):
        return run("cmake", "-S", self.tree, "-B", binary, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                   "-DQORVIX_OUTPUT_ROOT=" + os.path.join(binary, "out"), *args)


class BadRows(TreeCopy):
    def test_a_bad_row_stops_the_configure_naming_the_file_and_line(self):
        # One build folder for every case: the compilers are looked at once.
        binary = os.path.join(self.folder, "bad_rows")
        for label, relative, row, change, message in CASES:
            with self.subTest(label), kept(os.path.join(self.tree, relative)) as path:
                line = changed_table(path, row, change)
                status, output = self.configure(binary)
                self.assertNotEqual(status, 0, output[-2000:])
                self.assertIn("the tables cannot be read: %s:%d: %s" % (path, line, message), output)
                self.assertFalse(os.path.exists(os.path.join(binary, GENERATED)))


class ConfigureAgain(TreeCopy):
    def test_a_changed_table_or_reader_runs_the_reader_again(self):
        ours = build.deliverables("linux")[-1]
        binary = os.path.join(self.folder, "again")
        status, output = self.configure(binary, "-DQORVIX_ONLY_TARGETS=" + ours.id,
                                        "-DQORVIX_PYTHONS=" + build.interpreter(ours.test_interpreter).executable)
        self.assertEqual(status, 0, output[-3000:])
        # The target's row reached the plan of the copy's build.
        planned = records.target(records.load(os.path.join(binary, "qorvix_plan.json")), ours.id)
        self.assertEqual((planned.version, planned.wheel), (ours.version, os.path.basename(ours.wheel)))
        build_step = ("cmake", "--build", binary, "--target", "qorvix_source_date")
        for relative in ("targets/targets.tsv", "targets/build_options.tsv", "module/texts.tsv", "VERSION",
                         "tools/write_cmake_tables.py", "tools/qorvix_tools/tables/tsv.py"):
            with self.subTest(relative):
                os.utime(os.path.join(self.tree, relative))
                status, output = run(*build_step)
                self.assertEqual(status, 0, output[-3000:])
                self.assertIn("Re-running CMake", output)
        with self.subTest("a bad row"), kept(os.path.join(self.tree, "targets/targets.tsv")) as path:
            line = changed_table(path, 0, drop_last_field)
            status, output = run(*build_step)
            self.assertNotEqual(status, 0, output[-3000:])
            self.assertIn("the tables cannot be read: %s:%d: 10 fields, expected 11" % (path, line), output)


class RootTable(unittest.TestCase):
    """The interpreter root's table, read through the reader's option that names its folder."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qorvix-root-table-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        usr = os.path.join(self.root, "usr")
        rows = [interpreter_root.Interpreter("3.14", "3.14.8", build_kind, usr + "/bin/python3.14" + tag,
                                             usr + "/bin/python3.14%s-launcher" % tag,
                                             [usr + "/include/python3.14" + tag, usr + "/include"],
                                             ".cpython-314%s-x86_64-linux-gnu.so" % tag,
                                             usr + "/lib/x86_64-linux-gnu/libpython3.14%s.so.1.0" % tag, usr,
                                             "x86_64", [])
                for build_kind, tag in (("release", ""), ("debug", "d"))]
        interpreter_root.write_table(self.root, rows)
        self.table = os.path.join(self.root, interpreter_root.TABLE)
        self.output = os.path.join(self.root, GENERATED)

    def read(self):
        result = subprocess.run([sys.executable, READER, "--output", self.output, "--interpreter-root", self.root],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        return result.returncode, result.stderr

    def test_its_rows_are_checked_and_watched_but_left_to_the_plan(self):
        status, error = self.read()
        self.assertEqual((status, error), (0, ""))
        # The plan's interpreter records hold the rows (tests/plan); a change to the root's
        # table runs the configure step again.
        values = cmake_values(self.output, ["QORVIX_TABLE_FILES"])
        self.assertIn(self.table, values["QORVIX_TABLE_FILES"])

    def test_a_bad_row_is_refused_naming_the_file_and_line(self):
        cases = [("a field short", drop_last_field, "10 fields, expected 11"),
                 ("a build neither release nor debug", with_field(2, "profile"),
                  "build must be one of release, debug, not 'profile'"),
                 ("an architecture the machine table lacks", with_field(9, "sparc64"),
                  "'sparc64' is no architecture of")]
        for label, change, message in cases:
            with self.subTest(label), kept(self.table):
                line = changed_table(self.table, 1, change)
                status, error = self.read()
                self.assertEqual(status, 1)
                self.assertTrue(error.startswith("%s:%d: %s" % (self.table, line, message)), error)
                self.assertFalse(os.path.exists(self.output))


class ForeignRootTables(unittest.TestCase):
    """Other architectures' roots, read through the reader's option for each: their rows are
    checked and watched, and left to the plan's interpreter records (tests/plan)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qorvix-foreign-tables-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.output = os.path.join(self.tmp, GENERATED)

    def root(self, name, architecture, triplet, versions, run_prefix):
        usr = os.path.join(self.tmp, name, "usr")
        os.makedirs(usr)
        interpreter_root.write_table(os.path.dirname(usr), [
            interpreter_root.Interpreter(v, v + ".1", "release", usr + "/bin/python" + v, usr + "/bin/python" + v,
                                         [usr + "/include/python" + v, "%s/include/%s/python%s" % (usr, triplet, v)],
                                         ".cpython-%s-%s.so" % (v.replace(".", ""), triplet),
                                         "%s/lib/%s/libpython%s.so.1.0" % (usr, triplet, v), usr, architecture,
                                         run_prefix)
            for v in versions])
        return os.path.dirname(usr)

    def read(self, *roots):
        argv = [sys.executable, READER, "--output", self.output]
        for root in roots:
            argv += ["--foreign-root", root]
        result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        return result.returncode, result.stderr

    def test_every_roots_table_is_checked_and_watched(self):
        qemu = ["/usr/bin/qemu-aarch64-static", "-cpu", "max,pauth-impdef=on", "-L", "/r"]
        forky = self.root("forky-aarch64", "aarch64", "aarch64-linux-gnu", ["3.14"], qemu)
        bookworm = self.root("bookworm-aarch64", "aarch64", "aarch64-linux-gnu", ["3.11"], qemu)
        i686 = self.root("forky-i686", "i686", "i386-linux-gnu", ["3.14"], [])
        status, error = self.read(forky, bookworm, i686)
        self.assertEqual((status, error), (0, ""))
        watched = cmake_values(self.output, ["QORVIX_TABLE_FILES"])["QORVIX_TABLE_FILES"]
        for root in (forky, bookworm, i686):
            self.assertIn(os.path.join(root, interpreter_root.TABLE), watched)

    def test_a_bad_row_is_refused_naming_the_file_and_line(self):
        root = self.root("forky-i686", "i686", "i386-linux-gnu", ["3.13", "3.14"], [])
        table = os.path.join(root, interpreter_root.TABLE)
        line = changed_table(table, 1, with_field(9, "sparc64"))
        status, error = self.read(root)
        self.assertEqual(status, 1)
        self.assertTrue(error.startswith("%s:%d: 'sparc64' is no architecture of" % (table, line)), error)
        self.assertFalse(os.path.exists(self.output))

    def test_another_suites_host_root_is_read_beside_the_others(self):
        # bullseye's x86-64 root holds a second 3.9 micro version beside the host's.
        i686 = self.root("i686", "i686", "i386-linux-gnu", ["3.9"], [])
        host = self.root("host", "x86_64", "x86_64-linux-gnu", ["3.9"], [])
        self.assertEqual(self.read(i686, host), (0, ""))

    def test_roots_that_cannot_be_told_apart_are_refused(self):
        one = self.root("one", "i686", "i386-linux-gnu", ["3.14"], [])
        two = self.root("two", "i686", "i386-linux-gnu", ["3.14"], [])
        mixed = self.root("mixed", "i686", "i386-linux-gnu", ["3.14"], [])
        host = self.root("host", "x86_64", "x86_64-linux-gnu", ["3.9"], [])
        with open(os.path.join(mixed, interpreter_root.TABLE), "a", encoding="utf-8") as table, \
                open(os.path.join(host, interpreter_root.TABLE), encoding="utf-8") as other:
            table.write(other.read().splitlines()[1] + "\n")
        for label, roots, says in [("one version twice", (one, two), "a second i686 interpreter 3.14"),
                                   ("one root of two architectures", (mixed,),
                                    "is an interpreter for x86_64, not for i686, the architecture of its root")]:
            with self.subTest(label):
                status, error = self.read(*roots)
                self.assertEqual(status, 1)
                self.assertIn(says, error)


if __name__ == "__main__":
    unittest.main()
