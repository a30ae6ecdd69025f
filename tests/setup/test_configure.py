"""The build description configured afresh in scratch folders: where the interpreters come
from, how a wrong one is refused, what a build type and the user's flags change, what is
built without the test packages, and the summary."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

from qorvix_harness import build, testing

TOOLS = build.description()["tools"]


def cmake_configure(binary, *args, pythons=None):
    """(status, output, description or None) of a configure; pythons sets QORVIX_PYTHONS in
    the environment (None: unset)."""
    environ = {k: v for k, v in os.environ.items() if k != "QORVIX_PYTHONS"}
    if pythons is not None:
        environ["QORVIX_PYTHONS"] = pythons
    result = subprocess.run(["cmake", "-S", build.source_dir(), "-B", binary, "-G", "Ninja",
                             "-DQORVIX_OUTPUT_ROOT=" + os.path.join(binary, "out"), *args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, env=environ)
    described = os.path.join(binary, "qorvix_deliverables.json")
    description = None
    if result.returncode == 0 and os.path.exists(described):
        with open(described, encoding="utf-8") as f:
            description = json.load(f)
    return result.returncode, result.stdout, description


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-configure-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def configured(self, *args, pythons=None, name="build"):
        status, output, description = cmake_configure(os.path.join(self.folder, name), *args, pythons=pythons)
        self.assertEqual(status, 0, output[-3000:])
        return output, description


class InterpreterChoice(Scratch):
    """QORVIX_PYTHONS: the environment wins over the cache at every configure, and leaves
    nothing behind once unset."""

    def test_environment_wins_over_the_cache_and_is_not_kept(self):
        version = testing.setting("version")
        first, second = build.interpreter(version)["executable"], testing.setting("second_python")
        only = ["-DBUILD_TESTING=OFF", "-DQORVIX_ONLY_TARGETS=linux-" + version]
        steps = [("cache", ["-DQORVIX_PYTHONS=" + second], None, second),
                 ("environment over the cache", [], first, first),
                 ("environment unset again", [], None, second),
                 ("environment names the other", [], second, second)]
        for label, args, pythons, expected in steps:
            with self.subTest(label):
                _, description = self.configured(*only, *args, pythons=pythons)
                self.assertEqual(description["interpreters"][version]["executable"], expected)


class NamedInterpreterErrors(Scratch):
    def test_a_named_interpreter_that_is_wrong_stops_the_configure(self):
        version = testing.setting("version")
        real, second = build.interpreter(version)["executable"], testing.setting("second_python")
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
        mingw = {name: shutil.which("x86_64-w64-mingw32-" + tool) for name, tool in
                 (("QORVIX_MINGW_CXX", "g++"), ("QORVIX_MINGW_CC", "gcc"),
                  ("QORVIX_MINGW_DLLTOOL", "dlltool"), ("QORVIX_MINGW_OBJCOPY", "objcopy"))}
        if not all(mingw.values()):
            self.fail("the Windows cross toolchain was found by the build but not here")
        version = build.deliverables()[-1].version
        output, _ = self.configured(
            *hidden_system_programs(), *["-D%s=%s" % kv for kv in mingw.items()],
            "-DQORVIX_ONLY_TARGETS=linux-%s;windows-%s" % (version, version),
            "-DQORVIX_PYTHONS=" + build.interpreter(version)["executable"])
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
             "-DQORVIX_ONLY_TARGETS=" + ours.id, "-DQORVIX_PYTHONS=" + build.interpreter(ours.version)["executable"]],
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
    def test_configure_and_build_end_with_what_was_built_and_skipped(self):
        version = build.deliverables()[-1].version
        output, _ = self.configured(*hidden_system_programs(), "-DBUILD_TESTING=OFF",
                                    "-DQORVIX_ONLY_TARGETS=linux-%s;windows-%s" % (version, version),
                                    "-DQORVIX_PYTHONS=" + build.interpreter(version)["executable"])
        binary = os.path.join(self.folder, "build")
        built = subprocess.run(["cmake", "--build", binary], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               universal_newlines=True)
        self.assertEqual(built.returncode, 0, built.stdout[-3000:])
        out = os.path.join(binary, "out")
        for text in (output, built.stdout):
            summary = text[text.rindex("qorvix_nelt build summary"):]
            self.assertIn("built:       linux-%s\n" % version, summary)
            self.assertRegex(summary, r"skipped:\n    windows-%s: missing x86_64-w64-mingw32-g\+\+.*apt-get install"
                             % version.replace(".", r"\."))
            self.assertIn("libraries:   %s/qorvix_nelt/" % out, summary)
            self.assertIn("wheels:      %s/dist/ (1)" % out, summary)
            self.assertIn("sdist:       %s/dist/qorvix_nelt-" % out, summary)
        self.assertTrue(built.stdout.rstrip().endswith(summary.rstrip()), "the summary is not the last thing printed")
        self.assertEqual(sorted(os.listdir(os.path.join(out, "dist")))[0][:12], "qorvix_nelt-")


if __name__ == "__main__":
    testing.main()
