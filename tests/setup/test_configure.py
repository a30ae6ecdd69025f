"""The build description configured afresh in scratch folders: where the interpreters come
from, how a wrong one is refused, what a build type and the user's flags change, what is
built without the test packages, and the summary."""

import os
import shutil
import subprocess
import tempfile
import unittest

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

from qorvix_harness import build, fault_injector, testing
from qorvix_tools.plan import records
from qorvix_tools.tables import targets

TOOLS = build.outputs()["tools"]


def python_of(version):
    """The interpreter that tests this build's Linux x86-64 deliverable of that version."""
    return build.interpreter(build.deliverable("linux", version).test_interpreter).executable


def cmake_configure(binary, *args, pythons=None):
    """(status, output, plan or None) of a configure; pythons sets QORVIX_PYTHONS in the
    environment (None: unset)."""
    environ = {k: v for k, v in os.environ.items() if k != "QORVIX_PYTHONS"}
    if pythons is not None:
        environ["QORVIX_PYTHONS"] = pythons
    result = subprocess.run(["cmake", "-S", build.source_dir(), "-B", binary, "-G", "Ninja",
                             "-DQORVIX_OUTPUT_ROOT=" + os.path.join(binary, "out"), *args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, env=environ)
    planned = os.path.join(binary, records.PLAN_FILE)
    plan = records.load(planned) if result.returncode == 0 and os.path.exists(planned) else None
    return result.returncode, result.stdout, plan


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-configure-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def configured(self, *args, pythons=None, name="build"):
        status, output, plan = cmake_configure(os.path.join(self.folder, name), *args, pythons=pythons)
        self.assertEqual(status, 0, output[-3000:])
        return output, plan


class InterpreterChoice(Scratch):
    """QORVIX_PYTHONS: the environment wins over the cache at every configure, and leaves
    nothing behind once unset."""

    def test_environment_wins_over_the_cache_and_is_not_kept(self):
        version = testing.setting("version")
        first, second = python_of(version), testing.setting("second_python")
        only = ["-DBUILD_TESTING=OFF", "-DQORVIX_ONLY_TARGETS=linux-" + version]
        steps = [("cache", ["-DQORVIX_PYTHONS=" + second], None, second),
                 ("environment over the cache", [], first, first),
                 ("environment unset again", [], None, second),
                 ("environment names the other", [], second, second)]
        for label, args, pythons, expected in steps:
            with self.subTest(label):
                _, plan = self.configured(*only, *args, pythons=pythons)
                self.assertEqual(records.chosen(plan, version).executable, expected)

    def test_the_list_variable_takes_each_path_whole(self):
        # What the build backend passes: a virtual environment's interpreter in a folder whose
        # name has a blank and a ':' is one entry.
        version = testing.setting("version")
        folder = os.path.join(self.folder, "v env:%s" % version, "bin")
        os.makedirs(folder)
        named = os.path.join(folder, "python")
        os.symlink(records.chosen(build.plan(), version).executable, named)
        _, plan = self.configured("-DBUILD_TESTING=OFF", "-DQORVIX_ONLY_TARGETS=linux-" + version,
                                  "-DQORVIX_PYTHON_EXECUTABLES=" + named)
        self.assertEqual(records.chosen(plan, version).executable, named)
        self.assertIn("named in the cache variable QORVIX_PYTHON_EXECUTABLES", plan.choices[version].found_by)


class NamedInterpreterErrors(Scratch):
    def test_a_named_interpreter_that_is_wrong_stops_the_configure(self):
        version = testing.setting("version")
        real, second = python_of(version), testing.setting("second_python")
        other = next(d.version for d in build.deliverables() if d.version != version)
        misnamed = os.path.join(self.folder, "python" + other)
        os.symlink(real, misnamed)
        wrong = "for CPython %s, but it is CPython %s" % (other, version)
        cases = [
            ("does not run", "/nonexistent/python" + other, "names '/nonexistent/python%s', which does not run" % other),
            ("named by its file", misnamed, "names '%s' %s" % (misnamed, wrong)),
            ("named by 3.X=", "%s=%s" % (other, real), "names '%s' %s" % (real, wrong)),
            ("two of one version", real + ":" + second,
             "names two interpreters of CPython %s, the second '%s'" % (version, second)),
        ]
        for label, pythons, message in cases:
            with self.subTest(label):
                status, output, _ = cmake_configure(os.path.join(self.folder, label.replace(" ", "_")),
                                                    "-DBUILD_TESTING=OFF", "-DQORVIX_ONLY_TARGETS=linux-" + other,
                                                    pythons=pythons)
                self.assertNotEqual(status, 0, output[-2000:])
                self.assertIn("the environment variable QORVIX_PYTHONS " + message, " ".join(output.split()))


def hidden_system_programs():
    """Configure options that hide every program in /usr/bin and /bin but those the build
    itself needs (given by path), and GoogleTest: a machine with no test package."""
    keep = {"QORVIX_TOOL_PYTHON": TOOLS["python"], "CMAKE_C_COMPILER": TOOLS["c_compiler"],
            "CMAKE_OBJCOPY": TOOLS["objcopy"], "CMAKE_MAKE_PROGRAM": shutil.which("ninja")}
    cxx = shutil.which("g++")
    return (["-DCMAKE_IGNORE_PATH=/usr/bin;/bin", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
             "-DCMAKE_CXX_COMPILER=" + cxx] + ["-D%s=%s" % kv for kv in keep.items()])


class WithoutTestPackages(Scratch):
    def test_configures_and_reports_the_tests_it_cannot_run_as_skipped(self):
        mingw = {field: shutil.which("x86_64-w64-mingw32-" + tool) for field, tool in
                 (("cxx_compiler", "g++"), ("c_compiler", "gcc"), ("dlltool", "dlltool"), ("objcopy", "objcopy"))}
        if not all(mingw.values()):
            self.fail("the Windows cross toolchain was found by the build but not here")
        version = build.deliverables()[-1].version
        output, _ = self.configured(
            *hidden_system_programs(), "-DQORVIX_GIVEN_TOOLS=" + ";".join("windows.%s=%s" % kv for kv in mingw.items()),
            "-DQORVIX_ONLY_TARGETS=linux-%s;windows-%s" % (version, version),
            "-DQORVIX_PYTHONS=" + python_of(version))
        binary = os.path.join(self.folder, "build")
        vv = version.replace(".", "")
        wanted = {"support.unit": "GoogleTest is not installed (apt-get install -y libgtest-dev)",
                  "module.version_text": "GoogleTest is not installed",
                  "deliverables.py%s.wine_load" % vv: "wine is not installed (apt-get install -y wine64)",
                  "wheels.twine_check": "twine is not installed (apt-get install -y twine)"}
        result = subprocess.run(["ctest", "--test-dir", binary, "-V", "-R", "^(%s)$" % "|".join(wanted)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        for name, reason in wanted.items():
            self.assertRegex(result.stdout, r"%s \.+\**Skipped" % name.replace(".", r"\."))
            self.assertIn("SKIPPED: " + reason, result.stdout)


class BuildTypeAndFlags(Scratch):
    """A build type and the user's compiler and linker flags reach the test programs only:
    a deliverable built with them is the one built without them, option record and all."""

    def test_deliverable_keeps_the_options_of_the_table(self):
        ours = build.deliverables("linux")[-1]
        environ = dict(os.environ, CFLAGS="-O1 -fno-wrapv", CXXFLAGS="-O1 -fno-wrapv -march=haswell",
                       LDFLAGS="-Wl,-z,now -Wl,-rpath,/opt/elsewhere")
        binary = os.path.join(self.folder, "build")
        configured = subprocess.run(
            ["cmake", "-S", build.source_dir(), "-B", binary, "-G", "Ninja", "-DBUILD_TESTING=OFF",
             "-DCMAKE_BUILD_TYPE=Debug", "-DQORVIX_OUTPUT_ROOT=" + os.path.join(binary, "out"),
             "-DQORVIX_ONLY_TARGETS=" + ours.id, "-DQORVIX_PYTHONS=" + python_of(ours.version)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, env=environ)
        self.assertEqual(configured.returncode, 0, configured.stdout[-3000:])
        self.assertIn("Build type Debug: applies to the test programs", configured.stdout)
        built = subprocess.run(["cmake", "--build", binary, "--target", ours.cmake_target], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, universal_newlines=True, env=environ)
        self.assertEqual(built.returncode, 0, built.stdout[-3000:])
        theirs = os.path.join(binary, "out", "qorvix_nelt", os.path.basename(ours.path))
        self.assertEqual(loader_view(theirs), loader_view(ours.path))


def loader_view(path):
    """What the dynamic linker and the option check see of a Linux deliverable: the
    recorded compiler options, the dynamic section and the dynamic symbols."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        record = elf.get_section_by_name(".GCC.command.line").data()
        dynamic = next(s for s in elf.iter_sections() if isinstance(s, DynamicSection))
        tags = sorted((t.entry.d_tag, getattr(t, "needed", None)) for t in dynamic.iter_tags())
        symbols = sorted((s.name, s["st_info"]["type"], s["st_info"]["bind"], s["st_shndx"] == "SHN_UNDEF")
                         for s in elf.get_section_by_name(".dynsym").iter_symbols())
    return record, tags, symbols


class Summary(Scratch):
    def test_a_target_that_cannot_be_built_stops_the_configure_naming_it_and_the_fix(self):
        # With /usr/bin hidden, the cross toolchains and the emulator are missing too: each
        # target that needs one is named with the tool and its package.
        version = build.deliverables()[-1].version
        wanted = {"windows-%s" % version: r"missing x86_64-w64-mingw32-g\+\+.*apt-get install -y g\+\+-mingw-w64-x86-64",
                  "linux-aarch64-%s" % version: r"missing aarch64-linux-gnu-gcc, aarch64-linux-gnu-g\+\+, "
                                                r"aarch64-linux-gnu-objcopy, qemu-aarch64-static \(apt-get install -y "
                                                r"gcc-aarch64-linux-gnu g\+\+-aarch64-linux-gnu "
                                                r"binutils-aarch64-linux-gnu qemu-user-static\)",
                  "linux-i686-%s" % version: r"missing i686-linux-gnu-gcc, i686-linux-gnu-g\+\+, "
                                             r"i686-linux-gnu-objcopy \(apt-get install -y gcc-i686-linux-gnu "
                                             r"g\+\+-i686-linux-gnu binutils-i686-linux-gnu\)"}
        status, output, _ = cmake_configure(
            os.path.join(self.folder, "build"), *hidden_system_programs(), "-DBUILD_TESTING=OFF",
            "-DQORVIX_ONLY_TARGETS=" + ";".join(["linux-%s" % version] + sorted(wanted)),
            "-DQORVIX_PYTHONS=" + python_of(version))
        self.assertNotEqual(status, 0, output[-3000:])
        last = " ".join(output.splitlines()[-16:])
        self.assertIn("%d of the %d targets cannot be built here" % (len(wanted), len(targets.targets())),
                      " ".join(output.split()))
        for target, reason in wanted.items():
            with self.subTest(target):
                self.assertRegex(last, "%s: %s" % (target.replace(".", r"\."), reason))
        self.assertNotIn("linux-%s:" % version, last)

    def test_configure_and_build_end_with_what_was_built_and_left_out(self):
        version = build.deliverables()[-1].version
        output, _ = self.configured(*hidden_system_programs(), "-DBUILD_TESTING=OFF",
                                    "-DQORVIX_ONLY_TARGETS=linux-%s" % version,
                                    "-DQORVIX_PYTHONS=" + python_of(version))
        binary = os.path.join(self.folder, "build")
        built = subprocess.run(["cmake", "--build", binary], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True)
        self.assertEqual(built.returncode, 0, built.stdout[-3000:])
        out = os.path.join(binary, "out")
        left_out = [targets.target_id(t) for t in targets.targets() if targets.target_id(t) != "linux-" + version]
        for text in (output, built.stdout):
            summary = text[text.rindex("qorvix_nelt build summary"):]
            self.assertIn("built:       linux-%s\n" % version, summary)
            self.assertIn("skipped:     %d, the build is narrowed:\n" % len(left_out), summary)
            for target in left_out:
                self.assertIn("    %s: left out by the cache variable QORVIX_ONLY_TARGETS\n" % target, summary)
            self.assertRegex(summary, r"    %s: %s \(%s; named in the cache variable QORVIX_PYTHONS\)"
                             % (version.replace(".", r"\."), python_of(version), r"[0-9.]+\w*"))
            # The other architectures' release interpreters of the roots, however narrowed the
            # build (their debug builds serve no target; the configure step names them with the
            # debug variants).
            self.assertIn("  other architectures' interpreters:\n", summary)
            foreign = [i for i in build.plan().interpreters.values()
                       if i.kind == "root" and i.architecture != targets.HOST_ARCHITECTURE and i.build == "release"]
            self.assertTrue(foreign or not build.plan().roots["foreign"])
            for i in foreign:
                run = "emulated: " + " ".join(i.run_prefix) if i.run_prefix else "native"
                self.assertIn("    %s: %s (%s; %s; %s; include %s)\n"
                              % (i.id, i.executable, i.micro, run, i.suffix, " ".join(i.include_dirs)), summary)
            self.assertIn("libraries:   %s/qorvix_nelt/" % out, summary)
            self.assertIn("wheels:      %s/dist/ (1)" % out, summary)
            self.assertIn("sdist:       %s/dist/qorvix_nelt-" % out, summary)
        self.assertTrue(built.stdout.rstrip().endswith(summary.rstrip()), "the summary is not the last thing printed")
        self.assertEqual(sorted(os.listdir(os.path.join(out, "dist")))[0][:12], "qorvix_nelt-")


class Narrowing(Scratch):
    """QORVIX_ONLY_TARGETS holds for the configure it is given to: the presets empty it, and
    the environment variable wins over the cache, as QORVIX_PYTHONS does."""

    def test_a_narrowing_does_not_outlive_its_configure(self):
        version = build.deliverables("linux")[-1].version
        binary = os.path.join(self.folder, "build")
        base = ["--preset", build_preset(), "-B", binary, "-DBUILD_TESTING=OFF",
                "-DQORVIX_OUTPUT_ROOT=" + os.path.join(binary, "out")]
        # Each step: its -D options, its environment, the targets then wanted (None: every one).
        steps = [("given once", ["-DQORVIX_ONLY_TARGETS=linux-" + version], {}, ["linux-" + version]),
                 ("the preset again", [], {}, None),
                 ("the environment", [], {"QORVIX_ONLY_TARGETS": "windows-" + version}, ["windows-" + version]),
                 ("the environment over the cache", ["-DQORVIX_ONLY_TARGETS=linux-" + version],
                  {"QORVIX_ONLY_TARGETS": "windows-" + version}, ["windows-" + version])]
        for label, args, environ, wanted in steps:
            with self.subTest(label):
                env = {k: v for k, v in os.environ.items() if k != "QORVIX_ONLY_TARGETS"}
                env.update(environ)
                result = subprocess.run(["cmake", *base, *args], cwd=build.source_dir(), env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                plan = records.load(os.path.join(binary, records.PLAN_FILE))
                built = sorted(i for i, t in plan.targets.items() if t.status.state == records.BUILT)
                if wanted is None:
                    self.assertNotIn("left out by", result.stdout)
                    self.assertGreater(len(built), 1)
                else:
                    self.assertEqual(built, wanted)
                    self.assertIn("left out by the %s variable QORVIX_ONLY_TARGETS"
                                  % ("environment" if environ else "cache"), result.stdout)


def build_preset():
    """The configure preset of this build's folder (the ci one under CI)."""
    return "ci" if os.path.basename(build.binary_dir()) == "build-ci" else "default"


class Discovery(Scratch):
    """Which interpreter serves a version: pyenv's folder before PATH, and of two the one
    whose C API a preloaded library can take over; a static one only when nothing else is."""

    def test_the_interpreter_with_a_shared_libpython_is_taken(self):
        version = testing.setting("version")
        shared = python_of(version)
        static = "/usr/bin/python" + version
        if not fault_injector.c_api_in_shared_library(shared):
            testing.missing("the build's CPython %s, %s, has no shared libpython to compare with %s"
                            % (version, shared, static))
        pyenv = os.path.join(self.folder, "pyenv")
        first_on_path = os.path.join(self.folder, "path")
        os.makedirs(first_on_path)
        os.symlink(static, os.path.join(first_on_path, "python" + version))
        # A pyenv version built without a shared libpython, with a higher micro version.
        static_pyenv = os.path.join(pyenv, "versions", version + ".99", "bin")
        os.makedirs(static_pyenv)
        os.symlink(static, os.path.join(static_pyenv, "python" + version))
        shared_pyenv = os.path.join(pyenv, "versions", version + ".1")
        os.symlink(os.path.dirname(os.path.dirname(shared)), shared_pyenv)
        plain_path = "/usr/local/bin:/usr/bin:/bin"
        cases = [
            ("shared pyenv version over a static one and PATH", first_on_path + ":" + plain_path, True,
             os.path.join(shared_pyenv, "bin", "python" + version),
             ["passed over: %s/python%s (pyenv's versions folder" % (static_pyenv, version),
              "its C API is in the executable, not in a shared libpython"]),
            ("only static ones", first_on_path + ":" + plain_path, False,
             os.path.join(static_pyenv, "python" + version),
             ["no candidate has its C API in a shared libpython, so the tests that preload the fault injector skip"]),
        ]
        for label, path, with_shared, expected, says in cases:
            with self.subTest(label):
                if not with_shared:
                    os.remove(shared_pyenv)
                env = dict(os.environ, PATH=path, PYENV_ROOT=pyenv)
                binary = os.path.join(self.folder, label.replace(" ", "_"))
                result = subprocess.run(
                    ["cmake", "-S", build.source_dir(), "-B", binary, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                     "-DQORVIX_OUTPUT_ROOT=" + os.path.join(binary, "out"), "-DQORVIX_ONLY_TARGETS=linux-" + version,
                     "-DCMAKE_MAKE_PROGRAM=" + shutil.which("ninja")],
                    env={k: v for k, v in env.items() if k != "QORVIX_PYTHONS"},
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                plan = records.load(os.path.join(binary, records.PLAN_FILE))
                self.assertEqual(records.chosen(plan, version).executable, expected)
                text = " ".join(result.stdout.split())
                for said in says:
                    self.assertIn(said, text)
                # PATH's and Debian's come after, for the second-micro-version tests.
                same_minor = records.interpreter(plan, plan.choices[version].others[0]).executable
                self.assertIn(same_minor, (os.path.join(first_on_path, "python" + version), static,
                                           os.path.join(static_pyenv, "python" + version)))


if __name__ == "__main__":
    testing.main()
