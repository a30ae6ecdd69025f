"""`cmake --install` of this build into a staging folder (DESTDIR), as a packager runs it:
each Linux deliverable lands in its version's site-packages, unchanged, and imports there."""

import base64
import csv
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from qorvix_harness import build, child
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import targets
from qorvix_tools.binary import elf

PREFIX = "/usr/local"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.stage = tempfile.mkdtemp(prefix="qorvix-install-")
        self.addCleanup(shutil.rmtree, self.stage, ignore_errors=True)
        self.root = os.path.join(self.stage, PREFIX.lstrip("/"))

    def install(self, *args):
        result = subprocess.run(["cmake", "--install", build.binary_dir(), "--prefix", PREFIX, *args],
                                env=dict(os.environ, DESTDIR=self.stage), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, universal_newlines=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def installed_files(self):
        return sorted(os.path.relpath(os.path.join(d, n), self.root)
                      for d, _, files in os.walk(self.root) for n in files)

    def test_default_install_lays_out_the_linux_deliverables_and_debug_files(self):
        self.install()
        expected = []
        dist_info = metadata.dist_info_dir(metadata.project_version())
        for d in build.deliverables("linux"):
            site = "lib/python%s/site-packages/" % d.version
            expected += [site + "qorvix_nelt/__init__.py", site + "qorvix_nelt/" + os.path.basename(d.path)]
            expected += [site + dist_info + "/" + n for n in ("INSTALLER", "METADATA", "RECORD", "WHEEL")]
        found = self.installed_files()
        self.assertEqual([f for f in found if not f.startswith("lib/debug/")], sorted(expected))
        self.assertFalse(os.path.exists(os.path.join(self.stage, "qorvix_nelt")), "DESTDIR was not honoured")
        for d in build.deliverables("linux"):
            with self.subTest(d.id):
                site = os.path.join(self.root, "lib/python%s/site-packages" % d.version)
                installed = os.path.join(site, "qorvix_nelt", os.path.basename(d.path))
                self.assertTrue(read(installed) == read(d.path), "%s changed on the way" % installed)
                self.assertEqual(os.stat(installed).st_mode & 0o777, 0o755)
                probe = subprocess.run([d.interpreter, "-c", child.IMPORT_PROBE],
                                       cwd=self.stage, env=dict(os.environ, PYTHONPATH=site), stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, universal_newlines=True)
                self.assertEqual(child.result(probe), {"file": installed, "test": {}, "registered": True})
                build_id = elf.build_id_of(d.path)
                self.assertIn("lib/debug/.build-id/%s/%s.debug" % (build_id[:2], build_id[2:]), found)
                self.assert_installed_distribution(d, site)

    def assert_installed_distribution(self, d, site):
        """The site-packages folder holds an installed distribution: its RECORD names every
        file with the hash and size it has, and the interpreter's metadata finds it."""
        dist_info = os.path.join(site, metadata.dist_info_dir(metadata.project_version()))
        with open(os.path.join(dist_info, "RECORD"), encoding="utf-8") as f:
            rows = list(csv.reader(f))
        listed = sorted(name for name, _, _ in rows)
        on_disk = sorted(os.path.relpath(os.path.join(f, n), site) for f, _, names in os.walk(site) for n in names)
        self.assertEqual(listed, on_disk)
        for name, hashed, size in rows:
            if name.endswith("/RECORD"):
                self.assertEqual((hashed, size), ("", ""))
                continue
            data = read(os.path.join(site, name))
            self.assertEqual(hashed, "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode())
            self.assertEqual(int(size), len(data))
        with open(os.path.join(dist_info, "INSTALLER"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "cmake --install\n")
        if targets.version_key(d.version) >= (3, 8):
            seen = subprocess.run([d.interpreter, "-c", "import importlib.metadata as m; d = m.distribution('qorvix_nelt'); "
                                   "print(d.version, sorted(str(f) for f in d.files)[0])"],
                                  cwd=self.stage, env=dict(os.environ, PYTHONPATH=site), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, universal_newlines=True)
            self.assertEqual(seen.stdout.split(), [metadata.project_version(), listed[0]], seen.stdout)

    def test_a_component_asked_for_installs_that_component_only(self):
        windows = sorted("share/qorvix_nelt/windows/qorvix_nelt/" + os.path.basename(d.path)
                         for d in build.deliverables("windows", architecture=None))
        cross = sorted("share/qorvix_nelt/linux-%s/qorvix_nelt/%s" % (d.architecture, os.path.basename(d.path))
                       for d in build.deliverables("linux", architecture=None) if d.architecture != "x86_64")
        dist = sorted(["share/qorvix_nelt/dist/" + os.path.basename(d.wheel)
                       for d in build.deliverables(architecture=None)]
                      + ["share/qorvix_nelt/dist/qorvix_nelt-%s.tar.gz" % metadata.project_version()])
        self.assertTrue(cross)
        for component, expected in (("windows", windows), ("cross", cross), ("dist", dist)):
            with self.subTest(component):
                shutil.rmtree(self.stage)
                os.makedirs(self.stage)
                self.install("--component", component)
                self.assertEqual(self.installed_files(), expected)


if __name__ == "__main__":
    unittest.main()
