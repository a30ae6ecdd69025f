"""The build backend stops with the reason and the fix, and writes no wheel, when the
interpreter has no target or the machine lacks CMake, a compiler or the headers."""

import os
import shutil
import sys
import tempfile
import tomllib
import unittest

import build_fixtures as fx
from qorvix_harness import build, testing
from qorvix_tools.packaging import backend

# The tools' package comes from PYTHONPATH, as the in-tree backend's path would give it.
from qorvix_tools.tables import machines, targets
# The hook through the module pyproject.toml names, as a front end calls it.
HOOK = "import sys; import qorvix_build_backend as backend; backend.build_wheel(sys.argv[1])"
PYPROJECT = os.path.join(fx.ROOT, "pyproject.toml")


class RefusalCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-refusal-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.wheels = os.path.join(self.folder, "wheels")

    def build_wheel(self, python, path=None):
        """Runs the hook as a front end would; returns its output after checking it failed."""
        environ = {k: v for k, v in os.environ.items() if k not in ("CC", "CXX")}
        if path is not None:
            environ["PATH"] = path
        result = fx.run(python, "-c", HOOK, self.wheels, cwd=fx.ROOT, env=environ)
        self.assertEqual(result.returncode, 1, result.stdout[-3000:])
        self.assertFalse(os.path.exists(self.wheels) and os.listdir(self.wheels), "a wheel was written")
        return result.stdout

    def programs_only(self, *names):
        """A PATH folder offering only the named programs."""
        folder = os.path.join(self.folder, "bin")
        os.makedirs(folder, exist_ok=True)
        for name in names:
            os.symlink(shutil.which(name), os.path.join(folder, name))
        return folder


class Refusals(RefusalCase):
    def test_interpreters_without_a_target_are_told_the_supported_versions(self):
        cases = [("cpython", "linux", ".cpython-36m-x86_64-linux-gnu.so", "3.6"),
                 ("pypy", "linux", ".pypy39-pp73-x86_64-linux-gnu.so", "3.9"),
                 ("cpython", "darwin", ".cpython-312-darwin.so", "3.12")]
        for implementation, platform, suffix, version in cases:
            with self.subTest(implementation=implementation, suffix=suffix):
                with self.assertRaises(backend.BuildStopped) as caught:
                    backend.running_target(implementation, platform, suffix, version)
                message = str(caught.exception)
                self.assertIn("%s %s on %s (extension suffix %s)" % (implementation, version, platform, suffix), message)
                for architecture, machine in machines.machines().items():
                    name = machine.display
                    versions = ", ".join(t.version for t in targets.targets("linux", architecture=architecture))
                    self.assertIn("CPython %s on Linux %s;" % (versions, name), message)
                for architecture in targets.architectures()["windows"]:
                    versions = ", ".join(t.version for t in targets.targets("windows", architecture=architecture))
                    self.assertIn("CPython %s on Windows %s, as wheels only (or target=<id>)"
                                  % (versions, targets.display_name("windows", architecture)), message)

    def test_each_linux_row_is_found_by_its_extension_suffix(self):
        # The suffix names the architecture: an emulated aarch64 interpreter gets its own row.
        for t in targets.targets("linux"):
            with self.subTest(targets.target_id(t)):
                self.assertEqual(backend.running_target("cpython", "linux", t.suffix, t.version), t)

    def test_a_debug_interpreter_is_told_its_abi_and_the_release_build(self):
        for t in targets.targets("linux"):
            vv = t.version.replace(".", "")
            debug_suffix = t.suffix.replace("cpython-" + vv, "cpython-%sd" % vv)  # 3.7: -37dm-
            with self.subTest(t.version):
                self.assertNotEqual(debug_suffix, t.suffix)
                with self.assertRaises(backend.BuildStopped) as caught:
                    backend.running_target("cpython", "linux", debug_suffix, t.version)
                message = str(caught.exception)
                self.assertIn("the debug ABI of CPython %s (extension suffix %s)" % (t.version, debug_suffix), message)
                self.assertIn("The release build imports in this interpreter too, and pip installs its wheel here: "
                              + os.path.basename(fx.dist_wheel(t.version, t.architecture)), message)
                self.assertNotIn("Supported:", message)

    def test_a_real_debug_interpreter_stops_before_building(self):
        variants = [v for v in build.debug_variants().values() if v.architecture == targets.HOST_ARCHITECTURE]
        if not variants:
            testing.missing("no debug interpreter (Debian 12: apt-get install -y python3.11-dbg)")
        variant = min(variants, key=lambda v: [int(n) for n in v.version.split(".")])
        version = variant.version
        debug = build.interpreter(variant.interpreter)
        output = self.build_wheel(debug.executable)
        self.assertIn("qorvix_nelt: there is no build of qorvix_nelt for the debug ABI of CPython %s (extension "
                      "suffix %s)" % (version, debug.suffix), output)
        self.assertNotIn("Traceback", output)

    def test_a_config_setting_is_refused_and_ignored_flags_are_named(self):
        ids = ", ".join(targets.target_id(t) for t in targets.targets())
        refused = [({"foo": "bar", "build-dir": "/tmp/b"},
                    ["takes no config setting build-dir, foo (build-dir=/tmp/b, foo=bar); it takes target=<",
                     "the environment variables CC, CXX, SOURCE_DATE_EPOCH"]),
                   ({"target": "linux-sparc-3.12"},
                    ["there is no target 'linux-sparc-3.12' (config setting target=linux-sparc-3.12): the ids of "
                     "targets/targets.tsv are " + ids]),
                   ({"target": "linux-aarch64-3.12", "targets": "linux-3.12"}, ["takes no config setting targets"])]
        for settings, lines in refused:
            with self.subTest(settings=settings):
                with self.assertRaises(backend.BuildStopped) as caught:
                    backend.check_settings(settings)
                for line in lines:
                    self.assertIn(line, str(caught.exception))
        for wanted in ("linux-aarch64-3.12", "linux-i686-3.7", "windows-3.15", "linux-3.11"):
            with self.subTest(target=wanted):
                self.assertEqual(backend.check_settings({"target": wanted}, environ={}), [])
        cases = [({}, []),
                 ({"CFLAGS": "-O2 -fstack-protector-strong", "CMAKE_ARGS": ""}, ["CFLAGS"]),
                 ({"CXXFLAGS": "-D_FORTIFY_SOURCE=2", "LDFLAGS": "-Wl,-z,relro", "CMAKE_ARGS": "-DX=1", "CC": "gcc"},
                  ["CXXFLAGS", "LDFLAGS", "CMAKE_ARGS"])]
        for environ, named in cases:
            with self.subTest(environ=environ):
                lines = backend.check_settings({}, environ)
                self.assertEqual([line.split("=", 1)[0] for line in lines], ["qorvix_nelt: " + n for n in named])
                for line in lines:
                    self.assertRegex(line, r" is ignored: (the deliverable's compiler and linker options are those of "
                                           r"targets/build_options\.tsv|the CMake description is configured)")

    def test_the_target_and_its_interpreter_follow_the_settings(self):
        # (settings, target id, whether the build takes the running interpreter's headers)
        own = backend.running_target()
        other_version = [t for t in targets.native_targets("linux") if t != own][0]
        cases = [({}, own, True),
                 ({"target": targets.target_id(own)}, own, True),
                 ({"target": "linux-aarch64-" + own.version}, targets.target("linux", own.version, "aarch64"), False),
                 ({"target": targets.target_id(other_version)}, other_version, False),
                 ({"target": "windows-" + own.version}, targets.target("windows", own.version), False)]
        for settings, wanted, takes_own in cases:
            with self.subTest(settings=settings):
                t, is_own = backend.chosen_target(settings)
                self.assertEqual((t, is_own), (wanted, takes_own))
                expected = ["-DQORVIX_PYTHON_EXECUTABLES=" + sys.executable] if takes_own else []
                self.assertEqual(backend.interpreter_arguments(t, is_own), expected)

    def test_a_config_setting_stops_the_hook_before_building(self):
        cases = [({"foo": "bar"}, "qorvix_nelt: the build backend takes no config setting foo (foo=bar)"),
                 ({"target": "linux-3.99"}, "qorvix_nelt: there is no target 'linux-3.99' (config setting "
                                            "target=linux-3.99)")]
        for settings, line in cases:
            with self.subTest(settings=settings):
                hook = ("import sys; from qorvix_tools.packaging import backend; backend.build_wheel(sys.argv[1], %r)"
                        % settings)
                result = fx.run(fx.test_python(), "-c", hook, self.wheels, cwd=fx.ROOT)
                self.assertEqual(result.returncode, 1, result.stdout[-3000:])
                self.assertIn(line, result.stdout)
                self.assertNotIn("Traceback", result.stdout)
                self.assertFalse(os.path.exists(self.wheels), "a wheel was written")

    def test_a_source_date_that_is_no_member_time_stops_both_hooks(self):
        hooks = {"build_wheel": HOOK,
                 "build_sdist": "import sys; from qorvix_tools.packaging import backend; backend.build_sdist(sys.argv[1])"}
        for value in ("abc", "4354819200", "-5"):
            for name, hook in sorted(hooks.items()):
                with self.subTest(value=value, hook=name):
                    result = fx.run(fx.test_python(), "-c", hook, self.wheels, cwd=fx.ROOT,
                                    env=dict(os.environ, SOURCE_DATE_EPOCH=value))
                    self.assertEqual(result.returncode, 1, result.stdout[-3000:])
                    self.assertIn("qorvix_nelt: SOURCE_DATE_EPOCH=%r cannot be used: it must hold the archive "
                                  "members' time as a whole number of seconds" % value, result.stdout)
                    self.assertNotIn("Traceback", result.stdout)
                    # The wheel hook stops before the configure step.
                    self.assertNotIn("-- ", result.stdout)
                    self.assertFalse(os.path.exists(self.wheels), "something was written")

    def test_missing_cmake_is_named_with_its_package(self):
        output = self.build_wheel(fx.test_python(), path=self.programs_only("ninja", "c++", "cc"))
        self.assertIn("a source build needs cmake, which cannot be found. Install with: apt-get install cmake", output)

    def test_missing_compilers_are_named_with_their_packages(self):
        output = self.build_wheel(fx.test_python(), path=self.programs_only("cmake", "ninja"))
        self.assertIn("a source build needs c++, cc, which cannot be found. "
                      "Install with: apt-get install g++; apt-get install gcc", output)

    def test_missing_headers_are_named_and_no_wheel_is_written(self):
        # A copy of the interpreter whose prefix has the standard library but no include/.
        real = fx.test_python()
        version = fx.test_version()
        prefix = os.path.dirname(os.path.dirname(os.path.realpath(real)))
        fake = os.path.join(self.folder, "python")
        os.makedirs(os.path.join(fake, "bin"))
        os.makedirs(os.path.join(fake, "lib"))
        shutil.copy(os.path.realpath(real), os.path.join(fake, "bin", "python" + version))
        os.symlink(os.path.join(prefix, "lib", "python" + version), os.path.join(fake, "lib", "python" + version))
        output = self.build_wheel(os.path.join(fake, "bin", "python" + version))
        self.assertIn("has no headers (no %s/include/python%s/Python.h)" % (fake, version), output)
        # Not Debian's interpreter: no Debian package is named, but where its headers belong.
        self.assertIn("its headers are expected in %s/include/python%s (Python.h)" % (fake, version), output)
        self.assertNotIn("apt-get install python", output)
        self.assertIn("no wheel was written", output)


class UnsupportedInterpreter(RefusalCase):
    def test_a_real_unsupported_interpreter_stops_before_building(self):
        python = testing.setting("unsupported_python")
        output = self.build_wheel(python)
        self.assertIn("qorvix_nelt: there is no build of qorvix_nelt for cpython", output)
        self.assertIn("Supported: CPython 3.7,", output)
        self.assertNotIn("Traceback", output)


class OlderThanTheBackend(RefusalCase):
    def test_an_interpreter_the_hooks_cannot_run_on_gets_a_plain_message(self):
        # What a front end does with pyproject.toml's build-system table: the backend path
        # first on sys.path, then the backend's module imported.
        with open(PYPROJECT, "rb") as f:
            system = tomllib.load(f)["build-system"]
        python = testing.setting("python2")
        front_end = "import sys, importlib; sys.path[:0] = sys.argv[1:]; importlib.import_module(%r)" % (
            system["build-backend"])
        environ = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        result = fx.run(python, "-c", front_end, *[os.path.join(fx.ROOT, p) for p in system["backend-path"]],
                        cwd=self.folder, env=environ)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertNotIn("Traceback", result.stdout)
        self.assertIn("qorvix_nelt: there is no build of qorvix_nelt for CPython 2.7 (%s), and its build backend "
                      "runs on CPython 3.6 or later" % python, result.stdout)


if __name__ == "__main__":
    testing.main()
