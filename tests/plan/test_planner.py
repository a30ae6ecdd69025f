"""The planner (tools/qorvix_tools/plan/) on fake interpreters, roots and toolchains in a
scratch folder, never the machine's: which interpreter serves each version, how a wrong
setting stops it, what each target record says and why a target is not built, the debug
interpreters, and the records read back as written."""

import json
import os
import shutil
import tempfile
import unittest
from unittest import mock

import fake_interpreters as fake
from qorvix_tools.plan import discovery, headers_advice, planner, records, search, toolchains
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import targets

NAMED_FROM = "the environment variable QORVIX_PYTHONS"
AARCH64_TOOLS = ("aarch64-linux-gnu-gcc", "aarch64-linux-gnu-g++", "aarch64-linux-gnu-objcopy", "qemu-aarch64-static")
# The Windows tools as the configure step may give them; any left out are looked up.
WINDOWS_TOOLS = {"c_compiler": "/fake/x86_64-w64-mingw32-gcc", "cxx_compiler": "/fake/x86_64-w64-mingw32-g++",
                 "objcopy": "/fake/x86_64-w64-mingw32-objcopy", "dlltool": "/fake/x86_64-w64-mingw32-dlltool"}


class Scratch(unittest.TestCase):
    """A scratch machine: pyenv's folder, a PATH folder, Debian's folder and a cache of roots."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qorvix-plan-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.fresh()

    def fresh(self):
        """An empty machine again, in a folder of its own, for the next case of a table."""
        self.folder = tempfile.mkdtemp(dir=self.scratch)
        self.pyenv = os.path.join(self.folder, "pyenv")
        self.path = os.path.join(self.folder, "path")
        self.debian = os.path.join(self.folder, "debian")
        self.cache = os.path.join(self.folder, "cache")
        for folder in (self.pyenv, self.path, self.debian, self.cache):
            os.makedirs(folder)
        self.environ = {"PATH": self.path, "PYENV_ROOT": self.pyenv, "HOME": self.folder}
        self.warnings, self.notes = [], []

    def pyenv_python(self, micro, **kw):
        version = ".".join(micro.split(".")[:2])
        return fake.interpreter(os.path.join(self.pyenv, "versions", micro, "bin", "python" + version), micro, **kw)

    def path_python(self, micro, name=None, **kw):
        version = ".".join(micro.split(".")[:2])
        prefix = os.path.join(self.folder, "path-" + micro)
        exe = fake.interpreter(os.path.join(prefix, "bin", "python" + version), micro, **kw)
        link = os.path.join(self.path, name or "python" + version)
        os.symlink(exe, link)
        return exe

    def debian_python(self, micro, **kw):
        version = ".".join(micro.split(".")[:2])
        prefix = os.path.join(self.folder, "debian-" + micro)
        exe = fake.interpreter(os.path.join(prefix, "bin", "python" + version), micro, **kw)
        os.symlink(exe, os.path.join(self.debian, "python" + version))
        return exe

    def aarch64_tools(self):
        for name in AARCH64_TOOLS:
            fake.tool(self.path, name)

    def plan(self, *only, **settings):
        base = {"binary_dir": os.path.join(self.folder, "build"), "only_targets": only, "pythons_from": NAMED_FROM,
                "system_folders": (), "debian_folder": self.debian, "given_tools": {"windows": WINDOWS_TOOLS},
                "host_compilers": ("/fake/cc", "/fake/c++", "/fake/objcopy")}
        return planner.make_plan(dict(base, **settings), environ=self.environ, warn=self.warnings.append,
                                 note=self.notes.append)

    def chosen(self, plan, version):
        choice = plan.choices[version]
        return (records.interpreter(plan, choice.interpreter).executable,
                [records.interpreter(plan, i).executable for i in choice.others], choice.found_by)


class Discovery(Scratch):
    def test_which_candidate_serves_a_version(self):
        # Each case: what the machine holds (a function of the test, returning the paths by
        # name), the settings, the executable chosen, the others in order, what found_by says.
        cases = [
            ("pyenv's highest micro version first",
             lambda: {"a": self.pyenv_python("3.12.2"), "b": self.pyenv_python("3.12.10")}, dict,
             "b", ["a"], ["pyenv's versions folder {pyenv}/versions; its C API is in a shared libpython"]),
            ("pyenv before PATH before Debian's",
             lambda: {"d": self.debian_python("3.12.1"), "p": self.path_python("3.12.2"),
                      "y": self.pyenv_python("3.12.3")}, dict, "y", ["p", "d"], ["pyenv's versions folder"]),
            ("a shared libpython over a static one found first",
             lambda: {"s": self.pyenv_python("3.12.9", shared=False), "p": self.path_python("3.12.1")}, dict, "p", ["s"],
             ["PATH; its C API is in a shared libpython; passed over: ",
              "(pyenv's versions folder {pyenv}/versions: its C API is in the executable, not in a shared libpython)"]),
            ("only static ones: the first, saying what skips",
             lambda: {"s": self.pyenv_python("3.12.9", shared=False), "d": self.debian_python("3.12.1", shared=False)},
             dict, "s", ["d"], ["no candidate has its C API in a shared libpython, so the tests that preload the "
                                "fault injector skip"]),
            ("a named one is taken as it is",
             lambda: {"n": fake.interpreter(os.path.join(self.folder, "n", "bin", "python3.12"), "3.12.5",
                                            shared=False), "y": self.pyenv_python("3.12.3")},
             lambda: {"pythons": ["3.12=" + os.path.join(self.folder, "n", "bin", "python3.12")]}, "n", ["y"],
             ["named in " + NAMED_FROM]),
            ("a PATH program reporting another version is no candidate",
             lambda: {"shim": self.path_python("3.11.4", name="python3.12"), "d": self.debian_python("3.12.1")}, dict,
             "d", [], ["Debian's {debian}; its C API"]),
            ("an ignored folder is not searched",
             lambda: {"p": self.path_python("3.12.2"), "d": self.debian_python("3.12.1")},
             lambda: {"ignored_folders": [self.path + "/"]}, "d", [], ["Debian's"]),
        ]
        for label, machine, settings, expected, others, says in cases:
            with self.subTest(label):
                self.fresh()
                paths = machine()
                exe, found_others, found_by = self.chosen(self.plan("linux-3.12", **settings()), "3.12")
                self.assertEqual(exe, paths[expected])
                self.assertEqual(found_others, [paths[o] for o in others])
                for said in says:
                    self.assertIn(said.format(pyenv=self.pyenv, debian=self.debian), found_by)

    def test_the_root_and_its_virtual_environments_run_through_its_launcher(self):
        root = fake.root(self.cache, "forky-x86_64", [("3.13.5", "release", "x86_64"), ("3.13.5", "debug", "x86_64")])
        static = self.pyenv_python("3.13.9", shared=False)
        plan = self.plan("linux-3.13", interpreter_root=root)
        taken = records.chosen(plan, "3.13")
        self.assertEqual((taken.kind, taken.launcher), ("root", taken.executable + "-launcher"))
        self.assertEqual(taken.home, os.path.join(root, "usr"))
        self.assertIn("-Wl,--dynamic-linker=" + os.path.join(root, "usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"),
                      taken.link_options)
        self.assertIn("Debian testing's interpreter root; its launcher starts it from libpython; passed over: " + static,
                      plan.choices["3.13"].found_by)
        # A virtual environment of the root: its own executable, the root's launcher and home.
        venv = fake.interpreter(os.path.join(self.folder, "venv", "bin", "python3.13"), "3.13.5", shared=False,
                                base_prefix=os.path.join(root, "usr"))
        named = records.chosen(self.plan("linux-3.13", interpreter_root=root, pythons=[venv]), "3.13")
        self.assertEqual((named.executable, named.launcher, named.home),
                         (venv, taken.launcher, os.path.join(root, "usr")))

    def test_a_version_found_nowhere_says_how_to_supply_it(self):
        cases = [("3.12", None, "install CPython 3.12 with its headers (e.g. 'pyenv install 3.12')"),
                 ("3.13", "no root fetched", "fetch Debian testing's interpreters (/usr/bin/python3 "
                                             "tools/fetch_interpreter_root.py; now: no root fetched), or install")]
        for version, why_not, fix in cases:
            with self.subTest(version):
                plan = self.plan("linux-" + version, interpreter_root_why_not=why_not)
                self.assertIsNone(plan.choices[version].interpreter)
                status = records.target(plan, "linux-" + version).status
                self.assertEqual((status.state, status.reason), (records.MISSING, "no CPython %s interpreter" % version))
                self.assertIn(fix, status.fix)


class NamedInterpreters(Scratch):
    def test_a_wrong_named_interpreter_stops_the_plan(self):
        real = self.pyenv_python("3.12.3")
        misnamed = os.path.join(self.folder, "python3.11")
        os.symlink(real, misnamed)
        second = self.debian_python("3.12.1")
        cases = [
            ("does not run", [fake.broken(os.path.join(self.folder, "python3.12"))],
             "names '%s', which does not run as a Python interpreter" % os.path.join(self.folder, "python3.12")),
            ("absent", ["/nonexistent/python3.11"],
             "names '/nonexistent/python3.11', which does not run as a Python interpreter"),
            ("named by its file", [misnamed], "names '%s' for CPython 3.11, but it is CPython 3.12" % misnamed),
            ("named by 3.X=", ["3.11=" + real], "names '%s' for CPython 3.11, but it is CPython 3.12" % real),
            ("two of one version", [real, second], "names two interpreters of CPython 3.12, the second '%s'" % second),
        ]
        for label, pythons, message in cases:
            with self.subTest(label):
                with self.assertRaises(discovery.PlanError) as caught:
                    self.plan("linux-3.12", pythons=pythons)
                self.assertEqual(str(caught.exception), NAMED_FROM + " " + message)

    def test_a_named_interpreter_of_a_version_without_a_target_is_a_warning(self):
        other = fake.interpreter(os.path.join(self.folder, "old", "bin", "python3.6"), "3.6.15",
                                 suffix=".cpython-36m-x86_64-linux-gnu.so")
        self.plan("linux-3.12", pythons=[other])
        self.assertEqual(self.warnings, ["%s names '%s', CPython 3.6, which no target here is built for"
                                         % (NAMED_FROM, other)])


class TargetRecords(Scratch):
    def test_each_target_is_tested_by_an_interpreter_of_its_own_architecture_or_none(self):
        self.pyenv_python("3.12.3")
        self.pyenv_python("3.13.2")
        self.aarch64_tools()
        foreign = fake.root(self.cache, "forky-aarch64", [("3.13.5", "release", "aarch64")])
        ids = ["linux-3.12", "linux-3.13", "linux-aarch64-3.12", "linux-aarch64-3.13", "windows-3.12"]
        plan = self.plan(*ids, foreign_roots=[foreign])
        expected = {"linux-3.12": "pyenv-3.12.3", "linux-3.13": "pyenv-3.13.2", "linux-aarch64-3.12": None,
                    "linux-aarch64-3.13": "forky-aarch64-3.13.5", "windows-3.12": None}
        for target_id in ids:
            with self.subTest(target_id):
                t = records.target(plan, target_id)
                self.assertEqual(t.status.state, records.BUILT, t.status)
                self.assertEqual(t.test_interpreter, expected[target_id])
                if t.test_interpreter:
                    i = records.interpreter(plan, t.test_interpreter)
                    self.assertEqual((i.architecture, i.suffix), (t.architecture, t.suffix))

    def test_where_each_target_gets_its_headers(self):
        host = self.pyenv_python("3.12.3")
        self.pyenv_python("3.13.2")
        self.aarch64_tools()
        foreign = fake.root(self.cache, "forky-aarch64", [("3.13.5", "release", "aarch64")])
        plan = self.plan("linux-3.12", "linux-aarch64-3.12", "linux-aarch64-3.13", "windows-3.12", "windows-x86-3.12",
                         foreign_roots=[foreign])
        build = os.path.join(self.folder, "build")
        host_include = os.path.join(os.path.dirname(os.path.dirname(host)), "include", "python3.12")
        expected = {
            "linux-3.12": {"source": "host", "include_dirs": [host_include], "from": "pyenv-3.12.3"},
            "linux-aarch64-3.12": {"source": "derived", "from": "pyenv-3.12.3",
                                   "include_dirs": [os.path.join(build, "linux-aarch64", "py312", "include", "python3.12")]},
            "linux-aarch64-3.13": {"source": "root", "from": "forky-aarch64-3.13.5",
                                   "include_dirs": [os.path.join(foreign, "usr", "include", "python3.13")]},
            "windows-3.12": {"source": "staged", "from": "pyenv-3.12.3",
                             "include_dirs": [os.path.join(build, "windows", "py312", "include")]},
            # Each Windows architecture stages the same headers in its toolchain's own folder.
            "windows-x86-3.12": {"source": "staged", "from": "pyenv-3.12.3",
                                 "include_dirs": [os.path.join(build, "windows-x86", "py312", "include")]},
        }
        for target_id, headers in expected.items():
            with self.subTest(target_id):
                self.assertEqual(records.target(plan, target_id).headers, headers)

    def test_another_suites_roots_hold_second_micro_versions_and_their_own_c_library(self):
        # bullseye's roots carry their C library (the recipe's libc6-dev): their records name
        # the options that build against it, with the compiler's own header folder; its
        # x86-64 3.9 is a second 3.9 beside pyenv's, whose records never collide.
        self.pyenv_python("3.9.18")
        self.aarch64_tools()
        compiler = fake.write_program(os.path.join(self.folder, "cc"), "#!/bin/sh\necho /fake/gcc/include\n")
        fake.write_program(os.path.join(self.path, "aarch64-linux-gnu-gcc"), "#!/bin/sh\necho /fake/gcc-cross/include\n")
        forky = fake.root(self.cache, "forky-x86_64", [("3.13.5", "release", "x86_64")])
        bullseye = fake.root(self.cache, "bullseye-x86_64", [("3.9.2", "release", "x86_64")])
        arm = fake.root(self.cache, "bullseye-aarch64", [("3.9.2", "release", "aarch64")])
        plan = self.plan("linux-3.9", "linux-aarch64-3.9", interpreter_root=forky, foreign_roots=[bullseye, arm],
                         host_compilers=(compiler, "/fake/c++", "/fake/objcopy"))
        choice = plan.choices["3.9"]
        self.assertEqual((choice.interpreter, choice.others), ("pyenv-3.9.18", ["bullseye-x86_64-3.9.2"]))
        self.assertEqual(records.target(plan, "linux-3.9").test_interpreter, "pyenv-3.9.18")
        self.assertEqual(records.target(plan, "linux-aarch64-3.9").test_interpreter, "bullseye-aarch64-3.9.2")
        for interpreter_id, root, architecture, include in [
                ("bullseye-x86_64-3.9.2", bullseye, "x86_64", "/fake/gcc/include"),
                ("bullseye-aarch64-3.9.2", arm, "aarch64", "/fake/gcc-cross/include")]:
            with self.subTest(interpreter_id):
                i = records.interpreter(plan, interpreter_id)
                self.assertEqual(i.program_options, ir.c_library_options(root, architecture, include))
                self.assertIn("--sysroot=" + root, i.program_options)
        self.assertEqual(records.interpreter(plan, "pyenv-3.9.18").program_options, [])
        self.assertEqual(plan.roots["x86_64"]["path"], forky)
        # Without the aarch64 toolchain its target is missing, and the root's record plans nothing.
        for name in AARCH64_TOOLS:
            os.remove(os.path.join(self.path, name))
        plan = self.plan("linux-3.9", "linux-aarch64-3.9", interpreter_root=forky, foreign_roots=[bullseye, arm],
                         host_compilers=(compiler, "/fake/c++", "/fake/objcopy"))
        self.assertEqual(records.target(plan, "linux-aarch64-3.9").status.state, records.MISSING)
        self.assertEqual(records.interpreter(plan, "bullseye-aarch64-3.9.2").program_options, [])

    def test_other_architectures_roots_become_interpreter_records_by_id(self):
        # What the build reads of them to run the tests there: each row of each root is one
        # record, the suites' ids apart, with its run prefix, library and headers as the row
        # gives them; a target's record names the one of its own suffix.
        self.aarch64_tools()
        forky = fake.root(self.cache, "forky-aarch64", [("3.13.5", "release", "aarch64")])
        bookworm = fake.root(self.cache, "bookworm-aarch64", [("3.11.2", "release", "aarch64")])
        i686 = fake.root(self.cache, "forky-i686", [("3.13.5", "release", "i686")])
        plan = self.plan("linux-aarch64-3.13", "linux-aarch64-3.11", "linux-i686-3.13",
                         foreign_roots=[forky, bookworm, i686])
        for target_id, root, interpreter_id in [("linux-aarch64-3.13", forky, "forky-aarch64-3.13.5"),
                                                ("linux-aarch64-3.11", bookworm, "bookworm-aarch64-3.11.2"),
                                                ("linux-i686-3.13", i686, "forky-i686-3.13.5")]:
            with self.subTest(target_id):
                t = records.target(plan, target_id)
                self.assertEqual(t.test_interpreter, interpreter_id)
                i = records.interpreter(plan, interpreter_id)
                (row,) = ir.read_table(root)
                self.assertEqual((i.kind, i.architecture, i.version, i.micro, i.executable, i.run_prefix, i.library,
                                  i.include_dirs, i.suffix, i.prefix),
                                 ("root", t.architecture, t.version, row.micro, row.executable, row.run_prefix,
                                  row.library, row.include_dirs, t.suffix, row.prefix))
        with self.subTest("one version of an architecture in two roots"):
            again = fake.root(os.path.join(self.folder, "other-cache"), "forky-aarch64", [("3.13.5", "release",
                                                                                           "aarch64")])
            with self.assertRaises(ValueError) as caught:
                self.plan("linux-aarch64-3.13", foreign_roots=[forky, again])
            self.assertIn("a second aarch64 interpreter 3.13", str(caught.exception))

    def test_why_a_target_is_not_built(self):
        # Each case: what the machine holds, the settings, the target, its state, and what
        # its reason and fix say.
        cases = [
            ("left out by the narrowing", lambda: self.pyenv_python("3.12.3"), lambda: {"only_targets": ["linux-3.12"]},
             "windows-3.12", records.LEFT_OUT, "left out by " + planner.DEFAULTS["only_targets_from"], None),
            ("no headers, pyenv's", lambda: self.pyenv_python("3.12.3", headers=False), dict, "linux-3.12",
             records.MISSING, "has no headers (no ", "which pyenv installs with the interpreter: install it again with "
             "them (pyenv install --force 3.12.3)"),
            ("no headers, named", lambda: None,
             lambda: {"pythons": [fake.interpreter(os.path.join(self.folder, "opt", "bin", "python3.12"), "3.12.1",
                                                   headers=False)]},
             "linux-3.12", records.MISSING, "has no headers (no ",
             "/opt/include/python3.12 (Python.h), which come with the interpreter's own installation"),
            ("no cross toolchain", lambda: self.pyenv_python("3.12.3"), dict, "linux-aarch64-3.12", records.MISSING,
             "missing aarch64-linux-gnu-gcc, aarch64-linux-gnu-g++, aarch64-linux-gnu-objcopy, qemu-aarch64-static",
             "apt-get install -y gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu "
             "qemu-user-static"),
            ("no root of the architecture", lambda: (self.pyenv_python("3.13.2"), self.aarch64_tools()), dict,
             "linux-aarch64-3.13", records.MISSING, "no Debian aarch64 interpreter root of CPython 3.13",
             "fetch_interpreter_root.py --root forky-aarch64"),
            ("no headers to derive from", lambda: self.aarch64_tools(), dict, "linux-aarch64-3.12", records.MISSING,
             "no CPython 3.12 headers of x86_64 to derive the aarch64 ones from", "pyenv install 3.12"),
            ("no Windows toolchain", lambda: self.pyenv_python("3.12.3"),
             lambda: {"given_tools": {"windows": {k: v for k, v in WINDOWS_TOOLS.items() if k != "cxx_compiler"}}},
             "windows-3.12", records.MISSING, "missing x86_64-w64-mingw32-g++", "apt-get install -y g++-mingw-w64-x86-64"),
            ("no Windows x86 toolchain", lambda: self.pyenv_python("3.12.3"), dict, "windows-x86-3.12", records.MISSING,
             "missing i686-w64-mingw32-g++, i686-w64-mingw32-gcc, i686-w64-mingw32-dlltool, i686-w64-mingw32-objcopy",
             "apt-get install -y g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686"),
            ("a version QORVIX_PYTHONS does not name", lambda: None,
             lambda: {"pythons": [self.folder + "/named/bin/python3.12"]}, "linux-3.13", records.LEFT_OUT,
             NAMED_FROM + " does not name CPython 3.13, and none is found elsewhere", None),
            ("the same, with every target required", lambda: None,
             lambda: {"pythons": [self.folder + "/named/bin/python3.12"], "require_all_targets": True}, "linux-3.13",
             records.MISSING, "no CPython 3.13 interpreter", "pyenv install 3.13"),
        ]
        for label, machine, settings, target_id, state, reason, fix in cases:
            with self.subTest(label):
                self.fresh()
                fake.interpreter(os.path.join(self.folder, "named", "bin", "python3.12"), "3.12.1")
                machine()
                settings = settings()
                only = settings.pop("only_targets", [target_id])
                status = records.target(self.plan(*only, **settings), target_id).status
                self.assertEqual(status.state, state, status)
                self.assertIn(reason, status.reason)
                if fix is None:
                    self.assertIsNone(status.fix)
                else:
                    self.assertIn(fix, status.fix)

    def test_an_interpreter_of_another_architecture_stops_the_plan(self):
        wrong = fake.interpreter(os.path.join(self.folder, "arm", "bin", "python3.12"), "3.12.1",
                                 suffix=fake.suffix_of("3.12", "aarch64"))
        with self.assertRaises(discovery.PlanError) as caught:
            self.plan("linux-3.12", pythons=[wrong])
        self.assertIn("CPython 3.12 at %s uses the extension suffix '%s' (aarch64), but the target table says '%s' for "
                      "linux-3.12 (x86_64): name an interpreter of x86_64 for it"
                      % (wrong, fake.suffix_of("3.12", "aarch64"), fake.suffix_of("3.12")), str(caught.exception))

    def test_an_unknown_target_id_stops_the_plan(self):
        with self.assertRaises(discovery.PlanError) as caught:
            self.plan("linux-2.7")
        self.assertIn("names linux-2.7, which is no row of " + targets.TARGET_TABLE, str(caught.exception))
        self.assertIn("The target ids are: " + ", ".join(targets.target_id(t) for t in targets.targets()),
                      str(caught.exception))


class HeadersAdvice(unittest.TestCase):
    """The fix for missing headers names a Debian package only for Debian's own interpreter."""

    def test_the_fix_follows_the_interpreter_origin(self):
        include = "/somewhere/include/python3.13"
        cases = [
            # kind, the Debian package that owns the executable (None: none), said, not said
            ("debian", "python3.13-minimal", "apt-get install python3.13-dev (/x/bin/python3.13 is Debian's, package "
             "python3.13-minimal)", None),
            ("debian", None, "come with the interpreter's own installation", "apt-get"),
            ("pyenv", None, "pyenv install --force 3.13.1", "apt-get"),
            ("named", None, "its headers are expected in %s (Python.h)" % include, "apt-get"),
            ("path", "python3.13-minimal", "come with the interpreter's own installation", "apt-get"),
            ("root", None, "fetch_interpreter_root.py --root forky-x86_64 --refresh", "apt-get"),
        ]
        for kind, owner, said, unsaid in cases:
            with self.subTest(kind=kind, owner=owner):
                interpreter = records.Interpreter(**dict(
                    {f: None for f in records.Interpreter._fields}, kind=kind, micro="3.13.1",
                    executable="/x/bin/python3.13", architecture=targets.HOST_ARCHITECTURE))
                text = headers_advice.fix(interpreter, "3.13", include, owner=lambda path: owner)
                self.assertIn(said, text)
                if unsaid:
                    self.assertNotIn(unsaid, text)


# Rows a later issue may add, written into a copy of the target table: a free-threaded row
# of this machine's architecture and of aarch64, and a musl row, each field by name.
VARIANT_ROWS = {
    "linux-3.14t": dict(platform="linux", architecture="x86_64", version="3.14", python_tag="cp314",
                        abi_tag="cp314t", suffix=".cpython-314t-x86_64-linux-gnu.so",
                        platform_tags="manylinux_2_17_x86_64", interpreter_library="-", interpreter_source="host",
                        abi_variant="t", c_library="glibc"),
    "linux-aarch64-3.14t": dict(platform="linux", architecture="aarch64", version="3.14", python_tag="cp314",
                                abi_tag="cp314t", suffix=".cpython-314t-aarch64-linux-gnu.so",
                                platform_tags="manylinux_2_17_aarch64", interpreter_library="-",
                                interpreter_source="root", abi_variant="t", c_library="glibc"),
    "linux-musl-3.13": dict(platform="linux", architecture="x86_64", version="3.13", python_tag="cp313",
                            abi_tag="cp313", suffix=".cpython-313-x86_64-linux-musl.so",
                            platform_tags="musllinux_1_2_x86_64", interpreter_library="-",
                            interpreter_source="derived", abi_variant="-", c_library="musl"),
}
STEMS = {"linux-3.14t": "linux_py314t", "linux-aarch64-3.14t": "linux_aarch64_py314t",
         "linux-musl-3.13": "linux_musl_py313"}


class VariantRows(Scratch):
    """A copy of the target table with VARIANT_ROWS added: the ids and stems they get, the
    interpreters that serve them, and the rows the reader refuses."""

    def table(self, rows):
        """A copy of the target table in the scratch folder with ROWS (dicts of fields) added."""
        path = os.path.join(self.scratch, "targets-%d.tsv" % len(os.listdir(self.scratch)))
        shutil.copyfile(targets.TARGET_TABLE, path)
        with open(path, "a", encoding="utf-8") as f:
            for row in rows:
                f.write("\t".join(row[field] for field in targets.Target._fields) + "\n")
        return path

    def test_the_ids_and_stems_of_a_variant_and_a_c_library(self):
        path = self.table(VARIANT_ROWS.values())
        found = targets.targets(path=path)
        ids = [targets.target_id(t) for t in found]
        self.assertEqual(ids, [targets.target_id(t) for t in targets.targets()] + list(VARIANT_ROWS))
        for wanted, fields in VARIANT_ROWS.items():
            with self.subTest(wanted):
                t = targets.by_id(wanted, path)
                self.assertEqual(t, targets.Target(**fields))
                self.assertEqual(targets.cmake_stem(t), STEMS[wanted])
        native = [targets.target_id(t) for t in found if targets.is_native(t)]
        self.assertIn("linux-3.14t", native)
        self.assertNotIn("linux-musl-3.13", native)

    def test_a_malformed_variant_or_c_library_is_refused(self):
        t = VARIANT_ROWS["linux-3.14t"]
        musl = VARIANT_ROWS["linux-musl-3.13"]
        # Each case: what it is, the row, what the message says after the file and line.
        cases = [
            ("the variant in the version", dict(t, version="3.14t"),
             "version must be written like 3.12, not '3.14t': an ABI variant goes in the abi_variant column"),
            ("a variant the table does not know", dict(t, abi_variant="x"),
             "abi_variant must be - (the default build) or one of t, not 'x'"),
            ("a variant older than its first version", dict(t, version="3.12", python_tag="cp312", abi_tag="cp312t",
                                                            suffix=".cpython-312t-x86_64-linux-gnu.so"),
             "CPython 3.12 has no t variant (its first version is 3.13)"),
            ("a variant row's abi tag without its letter", dict(t, abi_tag="cp314"),
             "the abi_tag 'cp314' does not carry the ABI flags of the t variant"),
            ("a variant row's suffix without its letter", dict(t, suffix=".cpython-314-x86_64-linux-gnu.so"),
             "the suffix '.cpython-314-x86_64-linux-gnu.so' does not carry the ABI flags of the t variant"),
            ("the variant column left at the default", dict(t, abi_variant="-"),
             "the abi_tag 'cp314t' does not carry the ABI flags of the default build"),
            ("a C library the platform lacks", dict(musl, c_library="uclibc"),
             "c_library of a linux row must be glibc or musl, not 'uclibc'"),
            ("a musl row with glibc tags", dict(musl, platform_tags="manylinux_2_17_x86_64"),
             "a musl row's platform tags are musllinux_*, not manylinux_2_17_x86_64"),
            ("a musl row with the host's headers", dict(musl, interpreter_source="host"),
             "interpreter_source of a x86_64 musl row must be derived or root, not 'host'"),
            ("a variant row twice", dict(t, platform_tags="manylinux_2_28_x86_64"), "a second row for linux-3.14t"),
        ]
        for label, row, message in cases:
            with self.subTest(label):
                path = self.table([t, row] if label == "a variant row twice" else [row])
                with open(path, encoding="utf-8") as f:
                    line = len(f.read().splitlines())
                with self.assertRaises(ValueError) as caught:
                    targets.targets(path=path)
                self.assertEqual(str(caught.exception), "%s:%d: %s" % (path, line, message))

    def test_each_variant_is_served_by_an_interpreter_of_its_own(self):
        plain = self.pyenv_python("3.14.2")
        # A free-threaded install holds python3.14 too: no candidate for 3.14.
        free = fake.interpreter(os.path.join(self.pyenv, "versions", "3.14.2t", "bin", "python3.14t"), "3.14.2",
                                suffix=VARIANT_ROWS["linux-3.14t"]["suffix"], free_threaded=True)
        os.symlink(free, os.path.join(self.pyenv, "versions", "3.14.2t", "bin", "python3.14"))
        self.aarch64_tools()
        foreign = fake.root(self.cache, "forky-aarch64", [("3.14.8", "release", "aarch64"),
                                                          ("3.14.8", "release", "aarch64", "t")])
        ids = ["linux-3.14", "linux-3.14t", "linux-aarch64-3.14", "linux-aarch64-3.14t", "linux-musl-3.13"]
        plan = self.plan(*ids, foreign_roots=[foreign], target_table=self.table(VARIANT_ROWS.values()))
        self.assertEqual(self.chosen(plan, "3.14")[:2], (plain, []))
        self.assertEqual(self.chosen(plan, "3.14t")[:2], (free, []))
        expected = {"linux-3.14": ("pyenv-3.14.2", "-"), "linux-3.14t": ("pyenv-3.14.2t", "t"),
                    "linux-aarch64-3.14": ("forky-aarch64-3.14.8", "-"),
                    "linux-aarch64-3.14t": ("forky-aarch64-3.14.8t", "t")}
        for target_id, (interpreter_id, variant) in expected.items():
            with self.subTest(target_id):
                t = records.target(plan, target_id)
                self.assertEqual((t.status.state, t.test_interpreter), (records.BUILT, interpreter_id), t.status)
                i = records.interpreter(plan, interpreter_id)
                self.assertEqual((i.abi_variant, i.suffix), (variant, t.suffix))
        self.assertEqual(records.target(plan, "linux-3.14t").stem, "linux_py314t")
        musl = records.target(plan, "linux-musl-3.13").status
        self.assertEqual((musl.state, musl.reason, musl.fix),
                         (records.MISSING, "no toolchain for musl on x86_64",
                          "write its toolchain file cmake/toolchains/linux-x86_64-musl.cmake"))

    def test_a_named_interpreter_is_taken_for_its_variant_only(self):
        path = self.table(VARIANT_ROWS.values())
        free = fake.interpreter(os.path.join(self.folder, "ft", "bin", "python3.14t"), "3.14.2",
                                suffix=VARIANT_ROWS["linux-3.14t"]["suffix"], free_threaded=True)
        plan = self.plan("linux-3.14t", target_table=path, pythons=["3.14t=" + free])
        self.assertEqual(self.chosen(plan, "3.14t")[0], free)
        cases = [("a default build named for the variant", "3.14=" + free,
                  "names '%s' for CPython 3.14, but it is CPython 3.14t" % free),
                 ("a variant its version lacks", "3.12t=" + free,
                  "names '3.12t=%s', whose version: CPython 3.12 has no t variant (its first version is 3.13)" % free)]
        for label, entry, message in cases:
            with self.subTest(label):
                with self.assertRaises(discovery.PlanError) as caught:
                    self.plan("linux-3.14t", target_table=path, pythons=[entry])
                self.assertEqual(str(caught.exception), NAMED_FROM + " " + message)


class OpenNames(unittest.TestCase):
    def test_a_name_whose_last_is_open_is_used_by_every_later_version(self):
        folder = tempfile.mkdtemp(prefix="qorvix-names-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "names.tsv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# name\tkind\tfirst\tlast\nOpen\tfunction\t3.7\t-\nClosed\tfunction\t3.7\t3.12\n"
                    "Later\tdata\t3.13\t-\n")
        for version, names in (("3.7", ["Closed", "Open"]), ("3.12", ["Closed", "Open"]), ("3.13", ["Later", "Open"]),
                               ("3.21", ["Later", "Open"])):
            with self.subTest(version):
                self.assertEqual(targets.interpreter_names(version, path=path), names)
        with open(path, "a", encoding="utf-8") as f:
            f.write("Bad\tfunction\t3.7\topen\n")
        with self.assertRaises(ValueError) as caught:
            targets.names_table(path)
        self.assertEqual(str(caught.exception), "%s:5: last must be written like 3.12, not 'open'" % path)


class DebugInterpreters(Scratch):
    def i686_tools(self):
        """The i686 toolchain's programs on PATH, and its loader, which the toolchain file names
        by its place on the machine, found in the scratch folder instead."""
        for name in ("i686-linux-gnu-gcc", "i686-linux-gnu-g++", "i686-linux-gnu-objcopy"):
            fake.tool(self.path, name)
        (loader,) = toolchains.read_settings(toolchains.toolchain_file("i686"))["CMAKE_CROSSCOMPILING_EMULATOR"][:1]
        stand_in = fake.tool(self.folder, "ld-linux.so.2")
        real = search.find_program
        patch = mock.patch.object(search, "find_program", lambda name, where: stand_in if name == loader
                                  else real(name, where))
        patch.start()
        self.addCleanup(patch.stop)

    def test_which_debug_interpreters_get_a_variant(self):
        self.pyenv_python("3.12.3")
        self.pyenv_python("3.13.2")
        self.i686_tools()
        dbg = fake.interpreter(os.path.join(self.folder, "dbg", "bin", "python3.12-dbg"), "3.12.1", debug=True)
        os.symlink(dbg, os.path.join(self.path, "python3.12-dbg"))
        os.makedirs(os.path.join(self.folder, "dbg", "lib"))
        open(os.path.join(self.folder, "dbg", "lib", "libpython3.12.so"), "w").close()
        release = fake.interpreter(os.path.join(self.folder, "rel", "bin", "python3.13-dbg"), "3.13.2")
        os.symlink(release, os.path.join(self.path, "python3.13-dbg"))
        root = fake.root(self.cache, "forky-x86_64", [("3.13.5", "release", "x86_64"), ("3.13.5", "debug", "x86_64")])
        i686 = fake.root(self.cache, "forky-i686", [("3.13.5", "release", "i686"), ("3.13.5", "debug", "i686"),
                                                    ("3.14.8", "release", "i686"), ("3.14.8", "debug", "i686")])
        build = os.path.join(self.folder, "build")
        variants = os.path.join(build, "debug_variants")
        # Each variant: its interpreter's executable and launcher, its name, target and toolchain.
        path_312 = (os.path.join(self.path, "python3.12-dbg"),
                    os.path.join(variants, "py312d", "bin", "python3.12d-launcher"), "py312d", "linux-3.12", "x86_64")
        named_312 = (dbg,) + path_312[1:]

        def of_root(folder, version, name, target_id, toolchain):
            exe = os.path.join(folder, "usr", "bin", "python%sd" % version)
            return (exe, exe + "-launcher", name, target_id, toolchain)
        root_313 = of_root(root, "3.13", "py313d", "linux-3.13", "x86_64")
        i686_313 = of_root(i686, "3.13", "py313d.i686", "linux-i686-3.13", "i686")
        i686_314 = of_root(i686, "3.14", "py314d.i686", "linux-i686-3.14", "i686")
        not_built = "  %s is CPython %s, which has no Linux deliverable here: no debug variant for it"
        x86_64_and_i686 = ["linux-3.12", "linux-3.13", "linux-i686-3.13"]
        # Each case: the targets built, the settings, the variants in order, the notes given.
        cases = [
            ("PATH's and the roots'", x86_64_and_i686, {}, [path_312, root_313, i686_313],
             [not_built % (i686_314[0], "3.14 for i686")]),
            ("only those named on x86-64, the roots' elsewhere", x86_64_and_i686, {"debug_pythons": [dbg]},
             [named_312, i686_313], []),
            ("none of a version not built", ["linux-3.13"], {"debug_pythons": [dbg]}, [],
             [not_built % (dbg, "3.12"), not_built % (i686_313[0], "3.13 for i686")]),
            ("of each architecture the versions built", ["linux-3.13", "linux-i686-3.14"], {}, [root_313, i686_314],
             [not_built % (i686_313[0], "3.13 for i686")]),
        ]
        for label, only, settings, expected, notes in cases:
            with self.subTest(label):
                self.warnings, self.notes = [], []
                plan = self.plan(*only, interpreter_root=root, foreign_roots=[i686], **settings)
                found = []
                for interpreter_id, variant in plan.debug_interpreters.items():
                    i = records.interpreter(plan, interpreter_id)
                    found.append((i.executable, i.launcher, variant.name, variant.target, variant.toolchain))
                    # The variant is built against the debug build's own headers, under its suffix.
                    self.assertEqual((i.build, variant.interpreter, variant.architecture), ("debug", i.id, i.architecture))
                    self.assertEqual((variant.include_dirs, variant.suffix), (i.include_dirs, i.suffix))
                    self.assertEqual(variant.root, os.path.join(variants, variant.name))
                    self.assertEqual(records.debug_variant(plan, interpreter_id), variant)
                self.assertEqual(found, expected)
                for note in notes:
                    self.assertIn(note, self.notes)

    def test_a_release_build_named_as_debug_gets_no_variant(self):
        release = self.pyenv_python("3.12.3")
        plan = self.plan("linux-3.12", debug_pythons=[release])
        self.assertEqual(plan.debug_interpreters, {})
        self.assertIn("'%s' is not a debug build of the interpreter: no debug variant for it" % release, self.warnings)


class Records(Scratch):
    def test_a_plan_reads_back_as_written(self):
        self.pyenv_python("3.12.3")
        plan = self.plan("linux-3.12", "windows-3.12")
        path = os.path.join(self.folder, records.PLAN_FILE)
        planner.write(plan, path)
        self.assertEqual(records.load(path), plan)

    def test_a_plan_of_another_format_or_with_other_fields_is_refused(self):
        self.pyenv_python("3.12.3")
        data = json.loads(records.dump(self.plan("linux-3.12")))
        older = dict(data, format=records.FORMAT - 1)
        extra = json.loads(json.dumps(data))
        extra["targets"]["linux-3.12"]["path"] = "/somewhere"
        for label, bad, says in (("format", older, "configure the build again"),
                                 ("fields", extra, "a Target record has the fields")):
            with self.subTest(label):
                with self.assertRaises(ValueError) as caught:
                    records.from_json(bad)
                self.assertIn(says, str(caught.exception))

    def test_an_id_the_plan_lacks_is_a_key_error_naming_it(self):
        self.pyenv_python("3.12.3")
        plan = self.plan("linux-3.12")
        for lookup, wanted in ((records.target, "linux-2.7"), (records.interpreter, "pyenv-2.7.18")):
            with self.subTest(lookup.__name__):
                with self.assertRaises(KeyError) as caught:
                    lookup(plan, wanted)
                self.assertIn(repr(wanted), str(caught.exception))


class ToolchainFiles(Scratch):
    def test_the_reader_takes_set_commands_only(self):
        good = ('# a comment (with parentheses)\nset(A a1 "a 2")\nset(B\n    b1 # a note\n    "b;2")\n'
                'set(EMPTY)\n')
        cases = [("set commands", good, {"A": ["a1", "a 2"], "B": ["b1", "b;2"], "EMPTY": []}),
                 ("another command", "if(X)\nset(A a)\nendif()\n", "only set(NAME value...) commands are read"),
                 ("left open", "set(A a\n", "left open"),
                 ("a nested call", "set(A (a))\n", "each on its own")]
        for label, text, expected in cases:
            with self.subTest(label):
                path = fake.write_program(os.path.join(self.folder, label + ".cmake"), text)
                if isinstance(expected, dict):
                    self.assertEqual(toolchains.read_settings(path), expected)
                else:
                    with self.assertRaises(ValueError) as caught:
                        toolchains.read_settings(path)
                    self.assertIn(expected, str(caught.exception))

    def test_each_tool_has_its_package_from_the_set_up_table(self):
        # The Windows toolchain file's tools, all missing from the scratch machine: the record
        # and its message name the packages tools/setup.sh lists for them, each once.
        record = toolchains.windows_toolchain("windows", "x86_64", self.where(), {})
        wanted = ["g++-mingw-w64-x86-64", "gcc-mingw-w64-x86-64", "binutils-mingw-w64-x86-64"]
        self.assertEqual(record.packages, wanted)
        self.assertEqual(record.status.state, records.MISSING)
        self.assertEqual(record.status.fix, "apt-get install -y " + " ".join(wanted))
        self.assertIn("missing x86_64-w64-mingw32-g++, x86_64-w64-mingw32-gcc", record.status.reason)

    def test_a_tool_the_set_up_table_does_not_list_is_refused_naming_the_file(self):
        path = fake.write_program(os.path.join(self.folder, "linux-odd.cmake"),
                                  "set(CMAKE_C_COMPILER odd-linux-gnu-gcc)\n")
        with self.assertRaises(ValueError) as caught:
            toolchains.linux_toolchain("odd", self.where(), path)
        self.assertIn(path + ": CMAKE_C_COMPILER names odd-linux-gnu-gcc, which no package of", str(caught.exception))

    def test_tools_given_by_path_stand_for_a_records_own(self):
        # The aarch64 tools are on PATH; the ones given by path win, the others are looked up.
        self.aarch64_tools()
        given = {"aarch64": {"c_compiler": "/given/aarch64-gcc", "objcopy": "/given/aarch64-objcopy"},
                 "windows": WINDOWS_TOOLS}
        plan = self.plan("linux-aarch64-3.12", given_tools=given)
        aarch64, windows = plan.toolchains["aarch64"], plan.toolchains["windows"]
        self.assertEqual((aarch64.c_compiler, aarch64.objcopy, aarch64.cxx_compiler),
                         ("/given/aarch64-gcc", "/given/aarch64-objcopy", os.path.join(self.path, AARCH64_TOOLS[1])))
        self.assertEqual((windows.c_compiler, windows.cxx_compiler, windows.objcopy, windows.dlltool),
                         tuple(WINDOWS_TOOLS[f] for f in ("c_compiler", "cxx_compiler", "objcopy", "dlltool")))
        self.assertEqual(planner.given_tools(["aarch64.c_compiler=/given/aarch64-gcc",
                                              "aarch64.objcopy=/given/aarch64-objcopy"]), {"aarch64": given["aarch64"]})

    def test_a_wrong_given_tool_stops_the_plan_naming_it(self):
        cases = [("no field", ["windows=/usr/bin/gcc"], "holds 'windows=/usr/bin/gcc', which is not NAME.FIELD=PATH"),
                 ("no path", ["windows.c_compiler="], "holds 'windows.c_compiler=', which is not NAME.FIELD=PATH"),
                 ("no tool of a record", ["windows.linker=/usr/bin/ld"],
                  "names the tool 'linker' of windows, which is none of c_compiler, cxx_compiler, objcopy, dlltool"),
                 ("no toolchain of the table", ["sparc64.c_compiler=/usr/bin/gcc"], "names the toolchain 'sparc64'"),
                 ("the host's own", ["x86_64.c_compiler=/usr/bin/gcc"], "names the toolchain 'x86_64'")]
        for label, entries, message in cases:
            with self.subTest(label):
                with self.assertRaises(discovery.PlanError) as caught:
                    self.plan("linux-3.12", given_tools=planner.given_tools(entries))
                self.assertIn(planner.GIVEN_TOOLS_FROM + " " + message, str(caught.exception))

    def where(self):
        return search.lookup(self.environ, (), ())


if __name__ == "__main__":
    unittest.main()
