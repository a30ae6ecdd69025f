"""`cmake --install` of this build into a staging folder (DESTDIR), as a packager runs it:
each Linux deliverable lands in its version's site-packages, unchanged, and imports there."""

import os
import shutil
import subprocess
import tempfile
import unittest

from qorvix_harness import build, child
from qorvix_tools import tables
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
        for d in build.deliverables("linux"):
            folder = "lib/python%s/site-packages/qorvix_nelt/" % d.version
            expected += [folder + "__init__.py", folder + os.path.basename(d.path)]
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

    def test_components_asked_for_bring_the_windows_files_and_dist(self):
        for component in ("windows", "dist"):
            self.install("--component", component)
        found = self.installed_files()
        for d in build.deliverables("windows"):
            self.assertIn("share/qorvix_nelt/windows/qorvix_nelt/" + tables.deliverable_name(
                tables.target("windows", d.version)), found)
        for d in build.deliverables():
            self.assertIn("share/qorvix_nelt/dist/" + os.path.basename(d.wheel), found)
        self.assertTrue(any(f.startswith("share/qorvix_nelt/dist/qorvix_nelt-") and f.endswith(".tar.gz") for f in found))


if __name__ == "__main__":
    unittest.main()
