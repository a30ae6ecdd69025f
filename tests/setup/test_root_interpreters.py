"""The fetched interpreter root does what the tests rely on: every interpreter and launcher of
its table runs from the root, a preloaded library interposes through the launcher (and not
through Debian's executable, which contains the C API), the include folders compile an
extension source, venv brings pip, and valgrind (the suite's and the machine's) runs them.

Exits with the status given as skip_status= (a skip, which the CI preset makes a failure) when no root has
been fetched."""

import os
import shutil
import subprocess
import tempfile
import unittest

from qorvix_harness import build, testing
from qorvix_tools.roots import interpreter_root as ir

CC = build.tool("c_compiler")
RECIPE = ir.host_recipe()
ROOT, WHY_NOT = ir.current_root(ir.root_dir(RECIPE.name), ir.this_recipe(RECIPE))
VERSION_OF_C_API = ("import ctypes; f = ctypes.pythonapi.Py_GetVersion; f.restype = ctypes.c_char_p; "
                    "print(f().decode())")
PRELOADED = "preloaded version text"


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kw)


class RootInterpreters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.interpreters = ir.read_table(ROOT, RECIPE.architecture)
        cls.tmp = tempfile.mkdtemp(prefix="qorvix-root-run-")
        cls.preload = os.path.join(cls.tmp, "preload.so")
        source = os.path.join(cls.tmp, "preload.c")
        with open(source, "w") as f:
            f.write('const char *Py_GetVersion(void) { return "%s"; }\n' % PRELOADED)
        subprocess.run([CC, "-shared", "-fPIC", "-o", cls.preload, source], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_every_interpreter_and_launcher_runs_from_the_root(self):
        probe = ("import sys, platform, ssl, ctypes, _testcapi; "
                 "print(platform.python_version(), sys.prefix, hasattr(sys, 'gettotalrefcount'))")
        for i in self.interpreters:
            for exe in (i.executable, i.launcher):
                with self.subTest(exe):
                    result = run([exe, "-c", probe])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout.split(), [i.micro, i.prefix, str(i.build == "debug")])
                    self.assertTrue(i.prefix.startswith(ROOT + os.sep))

    def test_a_preloaded_library_interposes_through_the_launcher_only(self):
        env = dict(os.environ, LD_PRELOAD=self.preload)
        for i in self.interpreters:
            with self.subTest(i.launcher):
                self.assertEqual(run([i.launcher, "-c", VERSION_OF_C_API], env=env).stdout.strip(), PRELOADED)
                # Debian's executable binds its own copy: the reason the launcher exists.
                self.assertNotEqual(run([i.executable, "-c", VERSION_OF_C_API], env=env).stdout.strip(), PRELOADED)

    def test_the_include_folders_compile_against_each_build(self):
        source = os.path.join(self.tmp, "uses_headers.c")
        with open(source, "w") as f:
            f.write("#include <Python.h>\n"
                    "_Static_assert(PY_MAJOR_VERSION * 100 + PY_MINOR_VERSION == EXPECTED, \"headers\");\n"
                    "#if defined(Py_DEBUG) != IS_DEBUG\n#error \"wrong build's headers\"\n#endif\n")
        for i in self.interpreters:
            with self.subTest(i.version, build=i.build):
                major, minor = i.version.split(".")
                result = run([CC, "-fsyntax-only", "-DEXPECTED=%d" % (int(major) * 100 + int(minor)),
                              "-DIS_DEBUG=%d" % (i.build == "debug"), source]
                             + ["-I" + d for d in i.include_dirs])
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_venv_brings_the_suite_pip(self):
        i = ir.find(self.interpreters, self.interpreters[-1].version)
        venv = os.path.join(self.tmp, "venv")
        result = run([i.executable, "-m", "venv", venv])
        self.assertEqual(result.returncode, 0, result.stderr)
        result = run([os.path.join(venv, "bin", "python"), "-m", "pip", "--version"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(os.path.join(venv, "lib", "python" + i.version, "site-packages", "pip"), result.stdout)

    def test_valgrind_runs_the_root_interpreters(self):
        # The suite's valgrind, and the machine's own: both find the root loader's symbols
        # through the debug links next to it.
        valgrinds = [os.path.join(ROOT, ir.VALGRIND)] + [p for p in ("/usr/bin/valgrind",) if os.path.exists(p)]
        newest = self.interpreters[-1].version
        for valgrind in valgrinds:
            for i in (ir.find(self.interpreters, newest), ir.find(self.interpreters, newest, "debug")):
                with self.subTest(valgrind, interpreter=i.launcher):
                    result = run([valgrind, "-q", "--error-exitcode=9", i.launcher, "-c", "print('ran')"])
                    self.assertEqual((result.returncode, result.stdout), (0, "ran\n"), result.stderr)


if __name__ == "__main__":
    testing.main(skip_reason=None if ROOT is not None else WHY_NOT)
