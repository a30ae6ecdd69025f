"""Every interpreter root of the recipe, fetched, does what the builds for its architecture
rely on: its interpreters start (aarch64 ones under qemu, through the host stand-in; i686
ones natively) and report the root's machine and EXT_SUFFIX; a child started from
sys.executable runs, and so does a virtual environment made from one; the standard library
runs from the byte-code written at fetch time; the root is /usr-merged; a cross compiler
takes the headers of the include folders (and the other architecture's compiler refuses
them); a preloaded library reaches the interpreter; an executable of another architecture is
refused naming both; valgrind runs the i686 ones; the build describes each as its root does.

Exits with the status given as skip_status= (a skip, which the CI preset makes a failure)
when a root of the recipe has not been fetched, naming it and the reason."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from qorvix_harness import build, testing
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import machines
from qorvix_tools.tables.setup_packages import package_of

ROOTS = ir.recipe_roots()
MISSING = ["%s: %s" % (recipe.name, why) for recipe, root, why in ROOTS if root is None]
# The cross compiler of each architecture other than the host's.
CROSS_COMPILERS = {"aarch64": "aarch64-linux-gnu-gcc", "i686": "i686-linux-gnu-gcc"}
# Modules that import much of the standard library.
HEAVY = "asyncio, json, email.message, argparse, decimal, subprocess, logging"

# Run by each interpreter: what it reports of its machine and build.
REPORT = ("import platform, struct, sys, sysconfig\n"
          "print(sys.implementation._multiarch, struct.calcsize('P') * 8, platform.machine())\n"
          "print(sysconfig.get_config_var('EXT_SUFFIX'), sys.prefix, platform.python_version())\n")
# Run by each interpreter: every module of the library imported whose byte-code is not the
# file written at fetch time (missing, another magic number, or for another source), or is
# newer than argv[1]; then how many were checked.
BYTE_CODE_CHECK = """
import importlib.machinery, importlib.util, os, sys
import %s
started = float(sys.argv[1])
checked, faults = 0, []
for name, module in sorted(sys.modules.items()):
    source = getattr(module, "__file__", None)
    # Frozen modules (the start-up ones) carry no byte-code of their own.
    if not isinstance(getattr(module, "__loader__", None), importlib.machinery.SourceFileLoader) \
            or not source or not source.startswith(sys.prefix + os.sep):
        continue
    cached = importlib.util.cache_from_source(source)
    checked += 1
    if not cached or not os.path.isfile(cached):
        faults.append("%%s: no byte-code" %% name)
        continue
    with open(cached, "rb") as f:
        header = f.read(16)
    stat = os.stat(source)
    if header[:4] != importlib.util.MAGIC_NUMBER:
        faults.append("%%s: magic %%s" %% (name, header[:4].hex()))
    elif int.from_bytes(header[4:8], "little") != 0:
        faults.append("%%s: hash-based byte-code" %% name)
    elif (int.from_bytes(header[8:12], "little"), int.from_bytes(header[12:16], "little")) != (
            int(stat.st_mtime) & 0xFFFFFFFF, stat.st_size & 0xFFFFFFFF):
        faults.append("%%s: written for another source" %% name)
    elif os.stat(cached).st_mtime >= started:
        faults.append("%%s: written by this run" %% name)
print(checked, "asyncio" in sys.modules and os.path.isfile(importlib.util.cache_from_source(sys.modules["asyncio"].__file__)))
print("\\n".join(faults))
""" % HEAVY
UNAME = ("#include <string.h>\n#include <sys/utsname.h>\n"
         "int uname(struct utsname *u) { memset(u, 0, sizeof *u); strcpy(u->sysname, \"Linux\");\n"
         "  strcpy(u->machine, \"preloaded\"); return 0; }\n")
USES_HEADERS = ("#include <Python.h>\n"
                "_Static_assert(PY_MAJOR_VERSION * 100 + PY_MINOR_VERSION == EXPECTED, \"headers\");\n"
                "_Static_assert(sizeof(void *) == SIZEOF_VOID_P, \"the architecture's pyconfig.h\");\n")


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kw)


def without_byte_code_writes():
    return dict(os.environ, PYTHONDONTWRITEBYTECODE="1")


def cross_compiler(architecture):
    """The architecture's cross compiler; a missing one fails the test naming its package."""
    program = CROSS_COMPILERS[architecture]
    found = shutil.which(program)
    if found is None:
        package = package_of(program)
        raise AssertionError("%s is not installed: apt-get install -y %s"
                             % (program, package.name if package else "gcc-" + architecture + "-linux-gnu"))
    return found


class Roots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.roots = [(recipe, root, ir.read_table(root, recipe.architecture)) for recipe, root, _ in ROOTS]
        cls.foreign = [r for r in cls.roots if r[0].architecture != ir.HOST_ARCHITECTURE]
        cls.tmp = tempfile.mkdtemp(prefix="qorvix-foreign-roots-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def releases(self, roots):
        for recipe, root, interpreters in roots:
            for i in interpreters:
                if i.build == "release":
                    yield recipe, root, i

    def test_each_interpreter_reports_its_roots_machine_and_suffix(self):
        for recipe, root, i in self.releases(self.foreign):
            machine = machines.machine(recipe.architecture)
            with self.subTest(recipe.name, version=i.version):
                result = run([i.executable, "-c", REPORT], env=without_byte_code_writes())
                self.assertEqual(result.returncode, 0, result.stderr)
                (multiarch, bits, uname), (suffix, prefix, micro) = [line.split() for line in result.stdout.splitlines()]
                self.assertEqual((multiarch, int(bits)), (machine.triplet, machine.elf_class))
                self.assertEqual((suffix, prefix, micro), (i.ext_suffix, i.prefix, i.micro))
                self.assertTrue(suffix.endswith("-%s.so" % machine.triplet), suffix)
                if ir.emulated(recipe.architecture):
                    self.assertEqual(uname, recipe.architecture)
                    self.assertEqual(i.run_prefix[-2:], ["-L", root])
                    self.assertEqual(ir.program_architecture(i.executable), ir.HOST_ARCHITECTURE)
                    real = i.executable + ir.EMULATED_SUFFIX
                else:
                    self.assertEqual(i.run_prefix, [])
                    real = i.executable
                self.assertEqual(ir.program_architecture(real), recipe.architecture)

    def test_a_child_started_from_sys_executable_runs(self):
        script = ("import subprocess, sys\n"
                  "child = subprocess.run([sys.executable, '-c', 'import sys; print(sys.implementation._multiarch)'],"
                  " capture_output=True, text=True)\n"
                  "print(child.returncode, child.stdout.strip(), child.stderr.strip())\n")
        for recipe, root, i in self.releases(self.foreign):
            with self.subTest(recipe.name, version=i.version):
                result = run([i.executable, "-c", script], env=without_byte_code_writes())
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), "0 " + machines.machine(recipe.architecture).triplet)

    def test_a_virtual_environment_and_its_child_run_from_the_root(self):
        script = ("import subprocess, sys\n"
                  "child = subprocess.run([sys.executable, '-c', 'import sys; print(sys.prefix)'],"
                  " capture_output=True, text=True)\n"
                  "print(sys.prefix, sys.base_prefix, child.stdout.strip())\n")
        for recipe, root, i in self.releases(self.foreign):
            with self.subTest(recipe.name, version=i.version):
                venv = os.path.join(self.tmp, "venv-%s-%s" % (recipe.name, i.version))
                made = run([i.executable, "-m", "venv", "--without-pip", venv], env=without_byte_code_writes())
                self.assertEqual(made.returncode, 0, made.stderr)
                result = run([os.path.join(venv, "bin", "python"), "-c", script], env=without_byte_code_writes())
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(), [venv, i.prefix, venv])

    def test_the_library_runs_from_the_byte_code_of_the_fetch(self):
        started = time.time()
        for recipe, root, i in self.releases(self.roots):
            with self.subTest(recipe.name, version=i.version):
                result = run([i.executable, "-c", BYTE_CODE_CHECK, str(started)], env=without_byte_code_writes())
                self.assertEqual(result.returncode, 0, result.stderr)
                counts, _, faults = result.stdout.partition("\n")
                checked, saw_asyncio = counts.split()
                self.assertEqual(faults.strip(), "")
                self.assertGreater(int(checked), 0)
                self.assertEqual(saw_asyncio, "True")

    def test_every_root_is_usr_merged(self):
        for recipe, root, _ in self.roots:
            with self.subTest(recipe.name):
                machine = machines.machine(recipe.architecture)
                self.assertEqual(os.readlink(os.path.join(root, "lib")), "usr/lib")
                self.assertTrue(os.path.isfile(os.path.join(root, "lib", machine.triplet, machine.loader)))
                if ir.emulated(recipe.architecture):
                    # Not patchelf'd: the emulator finds the loader where the programs name it.
                    self.assertTrue(os.path.isfile(os.path.join(root, "lib", machine.loader)))

    def test_a_cross_compiler_takes_the_include_folders_and_the_other_refuses_them(self):
        source = os.path.join(self.tmp, "uses_headers.c")
        with open(source, "w") as f:
            f.write(USES_HEADERS)
        for recipe, root, i in self.releases(self.foreign):
            major, minor = i.version.split(".")
            flags = ["-fsyntax-only", "-DEXPECTED=%d" % (int(major) * 100 + int(minor)), source]
            flags += ["-I" + d for d in i.include_dirs]
            with self.subTest(recipe.name, version=i.version):
                self.assertEqual(len(i.include_dirs), 2)
                for d in i.include_dirs:
                    self.assertTrue(os.path.basename(d) == "python" + i.version, d)
                result = run([cross_compiler(recipe.architecture)] + flags)
                self.assertEqual(result.returncode, 0, result.stderr)
                for other in CROSS_COMPILERS:
                    if other != recipe.architecture:
                        wrong = run([cross_compiler(other)] + flags)
                        self.assertNotEqual(wrong.returncode, 0, "%s took the %s headers" % (other, recipe.architecture))

    def test_a_preloaded_library_reaches_the_interpreter(self):
        source = os.path.join(self.tmp, "uname.c")
        with open(source, "w") as f:
            f.write(UNAME)
        for recipe, root, i in self.releases(self.foreign):
            with self.subTest(recipe.name, version=i.version):
                preload = os.path.join(self.tmp, "uname-%s.so" % recipe.architecture)
                if not os.path.exists(preload):
                    built = run([cross_compiler(recipe.architecture), "-shared", "-fPIC", "-o", preload, source])
                    self.assertEqual(built.returncode, 0, built.stderr)
                env = dict(without_byte_code_writes(), LD_PRELOAD=preload)
                result = run([i.executable, "-c", "import os; print(os.uname().machine)"], env=env)
                self.assertEqual((result.returncode, result.stdout.strip()), (0, "preloaded"), result.stderr)

    def test_an_executable_of_another_architecture_is_refused_naming_both(self):
        for recipe, root, i in self.releases(self.foreign):
            real = i.executable + (ir.EMULATED_SUFFIX if ir.emulated(recipe.architecture) else "")
            for other in sorted(set(r.architecture for r, _, _ in self.roots) - {recipe.architecture}):
                with self.subTest(recipe.name, version=i.version, other=other):
                    with self.assertRaises(ir.RootError) as caught:
                        ir.check_architecture(real, other)
                    self.assertIn("%s is a program for %s, not for %s" % (real, recipe.architecture, other),
                                  str(caught.exception))

    def test_the_build_describes_each_interpreter_as_its_root_does(self):
        for recipe, root, i in self.releases(self.foreign):
            with self.subTest(recipe.name, version=i.version):
                planned = build.plan().targets["linux-%s-%s" % (recipe.architecture, i.version)]
                found = build.interpreter(planned.test_interpreter)
                # A built target's interpreter with a libpython has a launcher of the build's own,
                # cross-built against the root's library, recorded by the interpreter's id.
                launcher = build.launcher(planned.test_interpreter)
                if planned.status.state == "built" and found.library:
                    self.assertIsNotNone(launcher)
                if launcher is not None:
                    self.assertEqual(os.path.commonpath([launcher, build.binary_dir()]), build.binary_dir())
                    self.assertTrue(os.path.exists(launcher), launcher)
                self.assertEqual((found.architecture, found.micro, found.executable, found.run_prefix, found.include_dirs,
                                  found.suffix, found.library, found.prefix),
                                 (recipe.architecture, i.micro, i.executable, i.run_prefix, i.include_dirs, i.ext_suffix,
                                  i.library, i.prefix))
        self.assertNotIn("linux-aarch64-2.7", build.plan().targets)

    def test_the_host_roots_valgrind_runs_the_i686_interpreters(self):
        # The host's root (the first x86-64 one), whose valgrind the build uses.
        (host,) = [root for recipe, root, _ in self.roots if recipe.name == ir.host_recipe().name]
        valgrind = os.path.join(host, ir.VALGRIND)
        i686 = [r for r in self.foreign if r[0].architecture == "i686"]
        self.assertNotEqual(i686, [])
        for recipe, root, i in self.releases(i686):
            with self.subTest(recipe.name, version=i.version):
                # On the plain C allocator, as the memcheck case runs: 3.9's pymalloc reads
                # inside blocks it has freed, which memcheck reports.
                result = run([valgrind, "-q", "--error-exitcode=9", i.executable, "-c", "print('ran')"],
                             env=dict(without_byte_code_writes(), PYTHONMALLOC="malloc"))
                self.assertEqual((result.returncode, result.stdout), (0, "ran\n"), result.stderr)


if __name__ == "__main__":
    testing.main(skip_reason="; ".join(MISSING) if MISSING else None)
