"""The package sets of tools/setup.sh against the tree: every external program that the
build, its tools and the tests run is a program of a package in the build set or the test
set (or of a package Debian marks essential), so that a fresh machine that ran the set-up
has them all. A program that is not is named with the file and line that runs it."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from qorvix_tools.tables import setup_packages
from qorvix_tools.paths import ROOT

# Python: a list literal handed to a process call, shutil.which("x"), and the programs a
# step checks before it starts (setup_packages.require_programs).
PY_CALL = re.compile(r"\b(?:subprocess\.(?:run|Popen|call|check_call|check_output)|run)\(\s*\[\s*\"([^\"]+)\"")
PY_WHICH = re.compile(r"\bwhich\(\s*\"([^\"]+)\"\s*\)")
PY_REQUIRE = re.compile(r"\brequire_programs\(([^)]*)\)")
# CMake: find_program(<var> [NAMES] name... [keywords...]).
CMAKE_FIND = re.compile(r"\bfind_program\(\s*\w+\s+(?:NAMES\s+)?([^)]*)\)")
# Shell: the word that starts a command.
SHELL_START = re.compile(r"(?:^|[|;&!]\s*|\$\(|\bif\s+!?\s*|\bthen\s+|\belse\s+|\bdo\s+)([a-z][\w.+-]*)")
SHELL_WORDS = {"if", "then", "else", "elif", "fi", "for", "do", "done", "case", "esac", "while", "in",
               "echo", "printf", "exit", "set", "export", "cd", "read", "local", "return", "shift",
               "command", "true", "false", "test", "trap", "wait", "exec", "installed", "function"}
PROGRAM = re.compile(r"^[a-z][\w.+-]*$")


def sources(root, suffixes):
    # Not what the build writes, nor the benchmarks (no part of the build or the tests), nor
    # this file, whose fixtures name programs on purpose.
    skip = {".git", "dist", "debug", "qorvix_nelt", "benchmarks"}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if d not in skip and not d.startswith("build")]
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.realpath(path) == os.path.realpath(__file__):
                continue
            if name.endswith(suffixes) or (suffixes == (".sh",) and os.path.relpath(path, root) == os.path.join(".ci", "run")):
                yield path


def invoked_programs(root):
    """{program: first 'file:line' that runs it} over the tree at root."""
    found = {}

    def note(name, path, number):
        if PROGRAM.match(name) and name not in found:
            found[name] = "%s:%d" % (os.path.relpath(path, root), number)

    for path in sources(root, (".py",)):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for pattern in (PY_CALL, PY_WHICH):
                    for name in pattern.findall(line):
                        note(name, path, number)
                for args in PY_REQUIRE.findall(line):
                    for name in re.findall(r"\"([^\"]+)\"", args)[1:]:
                        note(name, path, number)
    for path in sources(root, (".cmake", "CMakeLists.txt")):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for names in CMAKE_FIND.findall(line):
                    for name in names.split():
                        if name.isupper() or "${" in name or name.startswith("/"):
                            break
                        note(name, path, number)
    for path in sources(root, (".sh",)):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                code = line.split("#", 1)[0] if not line.lstrip().startswith("#") else ""
                code = re.sub(r"\"[^\"]*\"|'[^']*'", "\"\"", code)
                for name in SHELL_START.findall(code.strip()):
                    if name not in SHELL_WORDS and shutil.which(name):
                        note(name, path, number)
    return found


def essential(program):
    """Whether the package that holds program is one Debian marks essential (always there)."""
    where = shutil.which(program)
    if not where:
        return False
    # Debian 12 merges /bin into /usr/bin, but dpkg knows many programs by their /bin path.
    for path in (where, os.path.realpath(where), re.sub(r"^/usr/(s?bin)/", r"/\1/", where)):
        owner = subprocess.run(["dpkg-query", "-S", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               universal_newlines=True)
        if owner.returncode == 0:
            package = owner.stdout.split(":", 1)[0].split(",")[0].strip()
            flag = subprocess.run(["dpkg-query", "-W", "-f", "${Essential}", package], stdout=subprocess.PIPE,
                                  universal_newlines=True)
            return flag.stdout.strip() == "yes"
    return False


class PackageSets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = setup_packages.packages()

    def test_the_table_has_only_the_two_sets_and_says_what_each_package_is_for(self):
        self.assertEqual({p.set for p in self.table}, {"build", "test"})
        for package in self.table:
            with self.subTest(package.name):
                self.assertTrue(package.purpose.strip(), package)
        names = [p.name for p in self.table]
        self.assertEqual(len(names), len(set(names)), "a package is listed twice")

    def test_every_program_the_tree_runs_is_in_a_set(self):
        listed = {program for p in self.table for program in p.programs}
        invoked = invoked_programs(ROOT)
        # Programs the build makes itself, and the interpreters under test (found, not installed).
        own = {"python3.11-dbg"} & set(invoked)
        missing = sorted("%s (run at %s)" % (name, where) for name, where in invoked.items()
                         if name not in listed and name not in own and not essential(name))
        self.assertEqual(missing, [], "programs run by the tree that no package of tools/setup.sh "
                         "lists: add each to the build or the test set with its package")
        # The build set holds what the first command runs: the interpreter root's tools too.
        build = {program for p in self.table if p.set == "build" for program in p.programs}
        for program in ("apt-get", "dpkg-deb", "patchelf", "cc", "cmake", "ninja", "git", "objcopy"):
            self.assertIn(program, build)

    def test_a_program_the_sets_do_not_list_is_found_and_named(self):
        tree = tempfile.mkdtemp(prefix="qorvix-setup-scan-")
        self.addCleanup(shutil.rmtree, tree)
        files = {"tools/a.py": 'subprocess.run(["readelf", "-h", path])\nshutil.which("gdb")\n',
                 "tools/b.py": 'require_programs("a step", "dpkg-deb", "xorriso")\n',
                 "cmake/c.cmake": "find_program(QORVIX_X NAMES eu-strip llvm-objcopy PATHS /usr/bin)\n",
                 "tools/d.sh": "set -e\nif ! patchelf --version; then exit 1; fi  # not: fakeroot\n"}
        for relative, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
            with open(os.path.join(tree, relative), "w", encoding="utf-8") as f:
                f.write(text)
        found = invoked_programs(tree)
        self.assertEqual(sorted(found), ["dpkg-deb", "eu-strip", "gdb", "llvm-objcopy", "patchelf", "readelf", "xorriso"])
        self.assertEqual(found["readelf"], "tools/a.py:1")
        self.assertEqual(found["patchelf"], "tools/d.sh:2")

    def test_a_step_that_lacks_a_program_names_it_and_its_package(self):
        saved = os.environ["PATH"]
        os.environ["PATH"] = tempfile.gettempdir()
        try:
            with self.assertRaises(setup_packages.MissingProgram) as caught:
                setup_packages.require_programs("making the interpreter root", "patchelf")
        finally:
            os.environ["PATH"] = saved
        self.assertEqual(str(caught.exception), "making the interpreter root needs patchelf (package patchelf), "
                         "not found on PATH; install with: apt-get install -y patchelf")


class SetupScript(unittest.TestCase):
    """tools/setup.sh with dpkg-query, id and apt-get replaced: what a user without root, or a
    machine without the archive, is told."""

    STAND_INS = {
        "dpkg-query": 'for a in "$@"; do [ "$a" = "$FAKE_MISSING" ] && exit 1; done; printf "install ok installed"\n',
        "id": 'echo "$FAKE_UID"\n',
        "apt-get": 'echo "E: Failed to fetch http://archive.example/debian/dists/bookworm/InRelease" >&2; exit 100\n',
    }

    def run_setup(self, step, missing, uid):
        folder = tempfile.mkdtemp(prefix="qorvix-setup-sh-")
        self.addCleanup(shutil.rmtree, folder)
        for name, body in self.STAND_INS.items():
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"], FAKE_MISSING=missing, FAKE_UID=str(uid))
        return subprocess.run(["bash", setup_packages.SETUP, step], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, env=env, timeout=60)

    def test_a_missing_package_is_named_and_nothing_goes_on(self):
        table = setup_packages.packages()
        for step, package in (("build", "patchelf"), ("test", "valgrind")):
            purpose = next(p.purpose for p in table if p.name == package)
            with self.subTest("without root", step=step):
                result = self.run_setup(step, package, 1000)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("  %s: %s\n" % (package, purpose), result.stdout)
                self.assertIn("Install them with: sudo apt-get update && sudo apt-get install -y %s\n" % package,
                              result.stdout)
                self.assertIn("Stopping: nothing is built without them.", result.stdout)
            with self.subTest("as root, without the archive", step=step):
                result = self.run_setup(step, package, 0)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("Debian's archive cannot be reached", result.stdout)
                self.assertIn("Wanted: %s." % package, result.stdout)
        # The build set alone does not ask for a test package.
        self.assertEqual(self.run_setup("build", "valgrind", 1000).returncode, 0)


if __name__ == "__main__":
    unittest.main()
