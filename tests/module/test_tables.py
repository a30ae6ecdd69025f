"""The module's tables (module/failure_points.tsv, module/texts.tsv) as the build and the
tests read them: the readers refuse a table the native code could not follow, resolve
references, and give each platform its path form; the build compiled the enum of the table."""

import os
import re
import tempfile
import unittest

from qorvix_harness import build
from qorvix_tools.tables import contract

HEADER = "# point\tname\tfails\tcall\tentry\treached_by\n"
GOOD_POINTS = ["10\tFirst\tPyTuple_New\t1\tno\timport", "20\tSecond\tPyDict_New\t1\tyes\timport"]
# Another way into the first point.
FURTHER_WAY = "10\tFirst\tPyObject_Hash\t2\tno\timport"


class TableFile(unittest.TestCase):
    def table(self, text):
        handle, path = tempfile.mkstemp(suffix=".tsv")
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write(text)
        self.addCleanup(os.remove, path)
        return path


class FailurePointTable(TableFile):
    def test_refused_tables(self):
        cases = [
            ("points out of order", list(reversed(GOOD_POINTS)), "distinct and in ascending order"),
            ("a point twice", [GOOD_POINTS[0], GOOD_POINTS[0].replace("First", "Again")], "distinct"),
            ("a name twice", [GOOD_POINTS[0], GOOD_POINTS[1].replace("Second", "First")], "a name is used twice"),
            ("no entry after an entry", [GOOD_POINTS[0].replace("no", "yes"), GOOD_POINTS[1].replace("yes", "no")],
             "without a traceback entry follows one with"),
            ("entry neither yes nor no", [GOOD_POINTS[0].replace("\tno\t", "\tmaybe\t")], "yes or no"),
            ("unknown way to reach it", [GOOD_POINTS[0].replace("import", "magic")], "reached_by must be one of"),
            ("a field missing", [GOOD_POINTS[0].rsplit("\t", 1)[0]], "5 fields, expected 6"),
            ("a further way with another entry", [GOOD_POINTS[0], FURTHER_WAY.replace("no", "yes")],
             "a further row of point 10 repeats its name, entry and reached_by"),
            ("a way twice", [GOOD_POINTS[0], GOOD_POINTS[0]], "point 10 has the way PyTuple_New 1 twice"),
            ("a further way apart from its point", [GOOD_POINTS[0], GOOD_POINTS[1], FURTHER_WAY],
             "distinct and in ascending order"),
        ]
        for label, rows, message in cases:
            with self.subTest(label):
                path = self.table(HEADER + "\n".join(rows) + "\n")
                with self.assertRaisesRegex(ValueError, re.escape(message)):
                    contract.failure_points(path)

    def test_read_records(self):
        first, second = contract.failure_points(self.table(HEADER + "\n".join(GOOD_POINTS) + "\n"))
        self.assertEqual(first, contract.FailurePoint(10, "First", "PyTuple_New", 1, False, "import"))
        self.assertTrue(second.entry)
        self.assertEqual(contract.fault_spec(second, times=-1), ["PyDict_New", 1, -1])

    def test_further_ways_into_a_point(self):
        path = self.table(HEADER + "\n".join([GOOD_POINTS[0], FURTHER_WAY, GOOD_POINTS[1]]) + "\n")
        # A point is given by its first row; every row is a way into its point.
        self.assertEqual([(p.name, p.fails) for p in contract.failure_points(path)],
                         [("First", "PyTuple_New"), ("Second", "PyDict_New")])
        self.assertEqual([(p.point, p.fails, p.call) for p in contract.failure_ways(path)],
                         [(10, "PyTuple_New", 1), (10, "PyObject_Hash", 2), (20, "PyDict_New", 1)])

    def test_the_build_compiled_the_table(self):
        header = os.path.join(build.binary_dir(), "generated", "module", "failure_points.h")
        with open(header, encoding="utf-8") as f:
            compiled = re.findall(r"^\s+(\w+) = (\d+),$", f.read(), re.M)
        self.assertEqual([(n, int(p)) for n, p in compiled], [(p.name, p.point) for p in contract.failure_points()])


class TextTable(TableFile):
    def test_references_and_paths(self):
        path = self.table("a\ttext\tpkg\nb\ttext\t{a}.mod\nfile\tpath\t{a}/{b}.py\nline\tnumber\t7\n")
        self.assertEqual(contract.texts("linux", path), {"a": "pkg", "b": "pkg.mod", "file": "pkg/pkg.mod.py", "line": 7})
        self.assertEqual(contract.texts("windows", path)["file"], "pkg\\pkg.mod.py")
        self.assertEqual(contract.texts("windows", path)["b"], "pkg.mod")

    def test_refused_tables(self):
        cases = [
            ("unknown reference", "a\ttext\t{missing}\n", KeyError, "no text 'missing'"),
            ("reference to itself", "a\ttext\tx{b}\nb\ttext\t{a}\n", ValueError, "refers to itself"),
            ("a key twice", "a\ttext\tx\na\ttext\ty\n", ValueError, "a key is used twice"),
            ("unknown kind", "a\tblob\tx\n", ValueError, "kind must be one of"),
        ]
        for label, text, error, message in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(error, re.escape(message)):
                    contract.texts("linux", self.table(text))

    def test_frame_name_and_warning_follow_the_texts(self):
        t = contract.texts()
        self.assertEqual(contract.frame_name(), t["traceback_function"])
        self.assertEqual(contract.frame_name(2298), "%s (%s:2298)" % (t["traceback_function"], t["native_source_path"]))
        self.assertEqual(contract.version_warning("3.8", "3.10"),
                         "compile time Python version 3.8 of module '%s' %s runtime version 3.10"
                         % (t["module_full_name"], t["version_mismatch_words"]))


if __name__ == "__main__":
    unittest.main()
