"""The wheels the build wrote into dist/: names, contents, .dist-info texts and stable stamps."""

import base64
import csv
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

import wheel_fixtures as fx
from qorvix_harness import build, testing
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import contract, targets
from qorvix_tools.archives import wheel_check

OPERATING_SYSTEMS = {"linux": "Operating System :: POSIX :: Linux",
                     "windows": "Operating System :: Microsoft :: Windows"}

# The packer's build command, with the plan of the build under test.
PACK = ("build", "--plan", os.environ.get(build.ENVIRONMENT_NAME, ""))


# Worked out from the version number alone, apart from the table and the packer, so that
# a change in how names or tags are made shows here.
# Each Linux architecture's platform tags, the oldest glibc it has first, in the order a
# compressed tag set sorts them.
LINUX_TAGS = {"x86_64": ("manylinux1_x86_64", "manylinux_2_5_x86_64"),
              "aarch64": ("manylinux2014_aarch64", "manylinux_2_17_aarch64"),
              "i686": ("manylinux1_i686", "manylinux_2_5_i686")}
# Each Windows architecture's one platform tag.
WINDOWS_TAGS = {"x86_64": "win_amd64", "x86": "win32"}
# How the description names each platform and architecture.
PLATFORM_NAMES = {("linux", "x86_64"): "Linux x86-64", ("linux", "aarch64"): "Linux aarch64",
                  ("linux", "i686"): "Linux i686", ("windows", "x86_64"): "Windows x86-64",
                  ("windows", "x86"): "Windows x86"}


def split_id(target_id):
    """'linux-aarch64-3.12' -> ('linux', 'aarch64', '3.12'); x86-64 ids name no architecture."""
    parts = target_id.split("-")
    return parts[0], parts[1] if len(parts) == 3 else "x86_64", parts[-1]


def expected_tags(target_id):
    platform, architecture, version = split_id(target_id)
    py = "cp" + version.replace(".", "")
    abi = py + ("m" if version == "3.7" else "")
    if platform == "linux":
        return ["%s-%s-%s" % (py, abi, tag) for tag in LINUX_TAGS[architecture]]
    return ["%s-%s-%s" % (py, abi, WINDOWS_TAGS[architecture])]


def expected_name(target_id, version):
    tags = [tag.split("-") for tag in expected_tags(target_id)]
    py, abi = tags[0][:2]
    return "qorvix_nelt-%s-%s-%s-%s.whl" % (version, py, abi, ".".join(platform for _, _, platform in tags))


class DistTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dist = build.dist_dir()
        cls.package_dir = build.package_dir()
        cls.version = fx.version()
        cls.ids = fx.built_target_ids()
        if not cls.ids:
            testing.missing("no deliverable was built: no interpreter was found")

    def wheel_of(self, target_id):
        return os.path.join(self.dist, expected_name(target_id, self.version))

    def test_one_wheel_per_built_deliverable_and_no_other(self):
        present = {n for n in os.listdir(self.dist)
                   if n.endswith(".whl") and n.startswith("qorvix_nelt-%s-" % self.version)}
        expected = {os.path.basename(self.wheel_of(i)) for i in self.ids}
        self.assertEqual(present, expected)

    def test_no_debug_variant_in_the_package_folder(self):
        # The wheels are packed from this folder, and an interpreter imports from it in the
        # checkout; a debug interpreter's test-only variant is built into a folder of its own.
        present = set(os.listdir(self.package_dir))
        package = os.path.realpath(self.package_dir)
        for variant in build.debug_variants().values():
            with self.subTest(variant.interpreter):
                self.assertTrue(os.path.isfile(variant.path), variant.path)
                self.assertNotEqual(os.path.dirname(os.path.realpath(variant.path)), package)
                self.assertNotIn(os.path.basename(variant.path), present)

    def test_each_deliverable_names_its_wheel_and_its_tags(self):
        # The wheel as the build made it (its outputs), the tags as the packer makes them.
        for d in build.deliverables(architecture=None):
            with self.subTest(d.id):
                self.assertEqual((d.wheel, d.wheel_tags), (self.wheel_of(d.id), expected_tags(d.id)))

    def test_contents_texts_and_record(self):
        dist_info = "qorvix_nelt-%s.dist-info" % self.version
        for target_id in self.ids:
            with self.subTest(target_id), zipfile.ZipFile(self.wheel_of(target_id)) as whl:
                platform, _, version = split_id(target_id)
                library = "qorvix_nelt/" + targets.deliverable_name(targets.by_id(target_id))
                names = [i.filename for i in whl.infolist()]
                self.assertEqual(names, ["qorvix_nelt/__init__.py", library, dist_info + "/METADATA",
                                         dist_info + "/WHEEL", dist_info + "/RECORD"])
                with open(os.path.join(self.package_dir, os.path.basename(library)), "rb") as f:
                    self.assertEqual(whl.read(library), f.read(), "the packed library is not the built one")

                metadata = whl.read(dist_info + "/METADATA").decode()
                for line in ("Metadata-Version: 2.1", "Name: qorvix_nelt", "Version: " + self.version,
                             "Requires-Python: ==%s.*" % version):
                    self.assertIn(line, metadata.splitlines())
                self.assertRegex(metadata, r"(?m)^Summary: \S")
                headers, _, description = metadata.partition("\n\n")
                self.assertIn("Description-Content-Type: text/markdown; charset=UTF-8", headers.splitlines())
                self.assertIn("import " + contract.texts()["module_full_name"], description)
                self.assertNotRegex(headers, r"(?m)^License")
                classifiers = [line[12:] for line in headers.splitlines() if line.startswith("Classifier: ")]
                for built in self.ids:
                    built_platform, built_architecture, built_version = split_id(built)
                    self.assertIn("Programming Language :: Python :: " + built_version, classifiers)
                    self.assertIn(OPERATING_SYSTEMS[built_platform], classifiers)
                    # Whole: "Windows x86" inside "Windows x86-64" does not count.
                    self.assertRegex(description, re.escape(PLATFORM_NAMES[built_platform, built_architecture])
                                     + r"(?![-\w])")

                lines = whl.read(dist_info + "/WHEEL").decode().splitlines()
                self.assertIn("Wheel-Version: 1.0", lines)
                self.assertIn("Root-Is-Purelib: false", lines)
                self.assertTrue(any(line.startswith("Generator: ") for line in lines))
                self.assertEqual([line[5:] for line in lines if line.startswith("Tag: ")], expected_tags(target_id))

                rows = list(csv.reader(io.StringIO(whl.read(dist_info + "/RECORD").decode())))
                self.assertEqual([r[0] for r in rows], names)
                self.assertEqual(rows[-1], [dist_info + "/RECORD", "", ""])
                for path, digest, size in rows[:-1]:
                    data = whl.read(path)
                    b64 = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
                    self.assertEqual((digest, size), ("sha256=" + b64, str(len(data))), path)

    def test_entries_carry_one_time_and_fixed_modes(self):
        for target_id in self.ids:
            with self.subTest(target_id), zipfile.ZipFile(self.wheel_of(target_id)) as whl:
                infos = whl.infolist()
                self.assertEqual(len({i.date_time for i in infos}), 1, [i.date_time for i in infos])
                self.assertGreaterEqual(infos[0].date_time[0], 1980)
                for info in infos[:-1]:  # RECORD's mode is set by the wheel library itself
                    mode = stat.S_IMODE(info.external_attr >> 16)
                    self.assertEqual(mode, 0o755 if "test_qorvix" in info.filename else 0o644, info.filename)

    def test_project_checker_finds_every_wheel_sound(self):
        for target_id in self.ids:
            with self.subTest(target_id):
                self.assertEqual(wheel_check.check_wheel(self.wheel_of(target_id), self.package_dir), [])


class SourceDateEpoch(unittest.TestCase):
    """What SOURCE_DATE_EPOCH may hold: the build's tools take a member time from it or stop,
    saying what it must hold, and write nothing."""

    # Neither whole seconds in decimal digits nor a time a zip member can carry.
    REFUSED = ("abc", "1.5e9", "-1", " 1700000000", "1700000000\n", "\uff11\uff17", "0x10",
               str(metadata.LATEST_ZIP_TIME + 1), "9" * 30)
    # value -> the member time it gives.
    TAKEN = {"0": metadata.EARLIEST_ZIP_TIME, "1700000000": 1700000000,
             str(metadata.LATEST_ZIP_TIME): metadata.LATEST_ZIP_TIME}

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-source-date-")
        self.addCleanup(shutil.rmtree, self.folder)

    def run_tool(self, value, *command):
        environ = dict(os.environ, SOURCE_DATE_EPOCH=value)
        return subprocess.run([sys.executable, *command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, env=environ, cwd=fx.ROOT)

    def test_a_value_that_is_no_member_time_stops_each_tool(self):
        epoch = os.path.join(self.folder, "epoch")
        out = os.path.join(self.folder, "dist")
        tools = [("make_wheels", ["tools/make_wheels.py", "epoch", "--output", epoch]),
                 ("make_wheels", ["tools/make_wheels.py", *PACK, "--package-dir", build.package_dir(),
                                  "--dist-dir", out, fx.built_target_ids()[0]]),
                 ("make_sdist", ["tools/make_sdist.py", "--dist-dir", out])]
        for value in self.REFUSED:
            for name, command in tools:
                with self.subTest(value=value, command=command[:2]):
                    result = self.run_tool(value, *command)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("%s: SOURCE_DATE_EPOCH=%r cannot be used: it must hold the archive members' time "
                                  "as a whole number of seconds since 1970-01-01 00:00:00 UTC, in decimal digits "
                                  "only, no later than %d" % (name, value, metadata.LATEST_ZIP_TIME), result.stdout)
                    self.assertNotIn("Traceback", result.stdout)
                    self.assertFalse(os.path.exists(epoch) or os.path.exists(out), "something was written")

    def test_each_time_up_to_the_last_a_zip_member_carries_is_taken(self):
        epoch = os.path.join(self.folder, "epoch")
        for value, taken in sorted(self.TAKEN.items()):
            with self.subTest(value):
                result = self.run_tool(value, "tools/make_wheels.py", "epoch", "--output", epoch)
                self.assertEqual(result.returncode, 0, result.stdout)
                with open(epoch) as f:
                    self.assertEqual(f.read(), "%d\n" % taken)
        # The last one packs: a wheel whose members carry 2107's last day, and that is sound.
        target_id = fx.built_target_ids()[0]
        out = os.path.join(self.folder, "dist")
        result = self.run_tool(str(metadata.LATEST_ZIP_TIME), "tools/make_wheels.py", *PACK, "--package-dir",
                               build.package_dir(), "--dist-dir", out, target_id)
        self.assertEqual(result.returncode, 0, result.stdout)
        wheel = os.path.join(out, metadata.wheel_name(targets.by_id(target_id), fx.version()))
        with zipfile.ZipFile(wheel) as whl:
            self.assertEqual({i.date_time for i in whl.infolist()}, {(2107, 12, 31, 23, 59, 58)})


if __name__ == "__main__":
    unittest.main()
