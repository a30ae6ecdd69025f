"""The source distribution in dist/: what it holds, its PKG-INFO, its bytes, and the refusal
of damaged copies by the project's checker and by pip."""

import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import damage, testing
from qorvix_tools.packaging import sdist
from qorvix_tools.binary import bounded_read
from qorvix_tools.archives import metadata_check, sdist_check

CHECKER = os.path.join(fx.ROOT, "tools", "check_wheel.py")
# Stands for a FIFO put where the damaged copy would be written.
FIFO = object()
# Long enough for any sdist here; a tool that hangs (on a FIFO, say) fails the test instead.
TOOL_TIMEOUT = 120


class SdistContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = fx.dist_sdist()
        cls.prefix = "qorvix_nelt-%s/" % fx.version()
        with tarfile.open(cls.path, "r:gz") as tar:
            cls.members = tar.getmembers()
            cls.contents = {m.name: tar.extractfile(m).read() for m in cls.members}

    def test_holds_the_tracked_sources_and_pkg_info_only(self):
        tracked = subprocess.run(["git", "-C", fx.ROOT, "ls-files"], stdout=subprocess.PIPE,
                                 universal_newlines=True, check=True).stdout.split()
        names = {m.name[len(self.prefix):] for m in self.members}
        self.assertTrue(all(m.name.startswith(self.prefix) for m in self.members))
        self.assertEqual(names - set(tracked), {"PKG-INFO"})
        for needed in ("pyproject.toml", "CMakeLists.txt", "VERSION", "targets/targets.tsv", "cmake/tables.cmake",
                       "tools/write_cmake_tables.py",
                       "module/entry.cpp", "support/traceback.cpp", "compat/python_api.h", "qorvix_nelt/__init__.py",
                       "tools/qorvix_build_backend.py", "tools/qorvix_tools/packaging/backend.py", "tools/make_wheels.py"):
            self.assertIn(needed, names)
        for name in names:
            self.assertFalse(name.startswith(("tests/", "benchmarks/", ".ci/", "build", "dist/", "debug/", "tools/dev/")),
                             name)
            self.assertFalse(name.endswith((".so", ".pyd", ".pyc", ".whl")), name)

    def test_its_readme_gives_commands_that_work_without_the_tests(self):
        readme = self.contents[self.prefix + "README.md"]
        with open(os.path.join(fx.ROOT, "README.md"), "rb") as f:
            self.assertEqual(readme, sdist.sdist_readme(fx.ROOT, f.read()))
        text = readme.decode("utf-8")
        quick = text[text.index("## Quick start"):]
        block = quick[quick.index("```sh\n") + 6:quick.index("```", quick.index("```sh\n") + 6)]
        commands = [line.split("#")[0].split() for line in block.splitlines() if line.strip()]
        self.assertEqual(len(commands), 2, block)
        for words in commands:
            for word in words:
                if word.startswith("tools/"):
                    self.assertIn(self.prefix + word, self.contents, "the sdist's README runs %s" % word)
        self.assertNotIn("tools/test.sh ", block)
        # Unpacked, the test command stops at once, saying why.
        folder = tempfile.mkdtemp(prefix="qorvix-sdist-unpacked-")
        self.addCleanup(shutil.rmtree, folder)
        with tarfile.open(self.path, "r:gz") as tar:
            tar.extractall(folder)
        result = fx.run("bash", os.path.join(folder, self.prefix, "tools", "test.sh"))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("this is a source distribution, which carries no tests", result.stdout)

    def test_pkg_info_is_the_project_metadata(self):
        text = self.contents[self.prefix + "PKG-INFO"].decode()
        self.assertEqual(metadata_check.metadata_faults(text, None, fx.version()), [])
        self.assertRegex(text, r"(?m)^Requires-Python: >=3\.7,<3\.\d+$")

    def test_members_carry_one_time_and_no_owner(self):
        self.assertEqual(len({m.mtime for m in self.members}), 1)
        for m in self.members:
            self.assertEqual((m.uid, m.gid, m.uname, m.gname), (0, 0, "", ""), m.name)
            self.assertIn(m.mode, (0o644, 0o755), m.name)
        with open(self.path, "rb") as f:
            header = f.read(10)
        self.assertEqual(header[4:8], b"\0\0\0\0", "the gzip header carries a time")

    def test_same_bytes_when_written_again(self):
        again = tempfile.mkdtemp(prefix="qorvix-sdist-again-")
        self.addCleanup(shutil.rmtree, again)
        name = sdist.write_sdist(again)
        self.assertTrue(fx.read(os.path.join(again, name)) == fx.read(self.path))


def copied_tree(folder):
    """A copy of what the sdist holds of this tree, in folder: its own tools build its sdist."""
    for part in sdist.CONTENTS:
        source, copy = os.path.join(fx.ROOT, part), os.path.join(folder, part)
        if os.path.isdir(source):
            shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
        else:
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy(source, copy)
    return folder


class IncompleteTrees(unittest.TestCase):
    """A tree whose sdist would lack what a source build needs (a checkout whose files git does
    not track) stops the sdist step, naming what is missing; nothing is written, and an older
    sdist of that name is removed."""

    BACKEND_HOOK = "import sys; from qorvix_tools.packaging import backend; backend.build_sdist(sys.argv[1])"

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-sdist-incomplete-")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_each_tool_stops_naming_what_git_does_not_track(self):
        # (label, what git is told to track, the parts named as missing)
        every = ("PKG-INFO",) + sdist.CONTENTS
        cases = [("nothing tracked", [], [p for p in every if p != "PKG-INFO"]),
                 ("module/ and VERSION untracked", [p for p in sdist.CONTENTS if p not in ("module", "VERSION")],
                  ["VERSION", "module"])]
        for label, tracked, missing in cases:
            tree = copied_tree(os.path.join(self.folder, label.replace(" ", "_").replace("/", "")))
            self.assertEqual(fx.run("git", "init", "-q", tree).returncode, 0)
            if tracked:
                self.assertEqual(fx.run("git", "-C", tree, "add", *tracked).returncode, 0)
            tools = os.path.join(tree, "tools")
            environ = dict(os.environ, PYTHONPATH=tools)
            runs = [("make_sdist", [sys.executable, os.path.join(tools, "make_sdist.py"), "--dist-dir"]),
                    ("qorvix_nelt", [fx.test_python(), "-c", self.BACKEND_HOOK])]
            for who, command in runs:
                with self.subTest(label, tool=who):
                    out = os.path.join(tree, "dist-" + who)
                    os.makedirs(out)
                    older = os.path.join(out, os.path.basename(fx.dist_sdist()))
                    shutil.copy(fx.dist_sdist(), older)
                    result = fx.run(*command, out, env=environ, cwd=tree)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn("%s: %s would hold no %s, which a source build needs: only the files git tracks "
                                  "go into it" % (who, os.path.basename(older), ", ".join(missing)),
                                  " ".join(result.stdout.split()))
                    self.assertNotIn("Traceback", result.stdout)
                    self.assertEqual(os.listdir(out), [], "an sdist was left in " + out)

    def test_a_tree_outside_git_still_gives_the_whole_sdist(self):
        tree = copied_tree(os.path.join(self.folder, "plain"))
        out = os.path.join(self.folder, "out")
        result = fx.run(sys.executable, os.path.join(tree, "tools", "make_sdist.py"), "--dist-dir", out,
                        env=dict(os.environ, PYTHONPATH=os.path.join(tree, "tools")))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(sdist_check.check_sdist(os.path.join(out, os.path.basename(fx.dist_sdist()))), [])


class DamagedSdists(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-sdist-damage-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.original = fx.read(fx.dist_sdist())
        self.name = os.path.basename(fx.dist_sdist())

    def copy(self, label, data):
        """The damaged copy: data written under the sdist's name, or a FIFO there for FIFO."""
        os.makedirs(os.path.join(self.folder, label))
        path = os.path.join(self.folder, label, self.name)
        if data is FIFO:
            return damage.fifo(path)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def repacked(self, change):
        """The sdist with its tar members passed through change(name, data) -> (name, data)."""
        raw = io.BytesIO()
        with tarfile.open(fileobj=io.BytesIO(self.original), mode="r:gz") as old, \
                tarfile.open(fileobj=raw, mode="w") as new:
            for info in old.getmembers():
                name, data = change(info.name, old.extractfile(info).read())
                info.name, info.size = name, len(data)
                new.addfile(info, io.BytesIO(data))
        return gzip.compress(raw.getvalue())

    def damaged(self):
        flipped = bytearray(self.original)
        flipped[len(flipped) // 2] ^= 0xFF
        prefix = "qorvix_nelt-%s/" % fx.version()
        return [
            ("truncated", self.original[:len(self.original) // 2], "truncated or corrupt"),
            ("flipped byte", bytes(flipped), "truncated or corrupt"),
            ("member outside the folder",
             self.repacked(lambda n, d: ("../escape.txt" if n.endswith("/README.md") else n, d)),
             "member ../escape.txt lies outside"),
            ("pyproject.toml missing",
             self.repacked(lambda n, d: (n.replace("pyproject.toml", "pyproject.txt"), d)), "holds no pyproject.toml"),
            ("PKG-INFO version changed",
             self.repacked(lambda n, d: (n, d.replace(b"Version: ", b"Version: 9") if n == prefix + "PKG-INFO" else d)),
             "PKG-INFO says Version"),
            ("member declaring 3 GiB", damage.tar_gz([(prefix + "huge", damage.HUGE, b"x")]),
             "member %shuge declares %d bytes, more than the %d" % (prefix, damage.HUGE, bounded_read.DELIVERABLE_LIMIT)),
            ("unpacking past the limit", gzip.compress(bytes(bounded_read.DELIVERABLE_LIMIT + 1)),
             "the unpacked stream holds more than the %d bytes" % bounded_read.DELIVERABLE_LIMIT),
            ("FIFO named as the sdist", FIFO, "not a regular file but a FIFO"),
        ]

    def test_checker_refuses_each_and_names_the_file(self):
        for label, data, fault in self.damaged():
            with self.subTest(label):
                path = self.copy(label.replace(" ", "_"), data)
                self.assertTrue(any(fault in f for f in sdist_check.check_sdist(path)), sdist_check.check_sdist(path))
                result = fx.run(sys.executable, CHECKER, path, timeout=TOOL_TIMEOUT)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(path + ": ", result.stdout)

    def test_checker_finds_the_built_sdist_sound(self):
        self.assertEqual(sdist_check.check_sdist(fx.dist_sdist()), [])

    def test_pip_refuses_a_damaged_archive_naming_it(self):
        python = fx.pip_python()
        # pip reads the archive with tarfile, which stops before the gzip trailer: a flipped
        # byte inside a member's data can pass it, and then only the checker above sees it.
        for label, data, _ in self.damaged()[:1]:
            with self.subTest(label):
                path = self.copy("pip_" + label.replace(" ", "_"), data)
                target = os.path.join(self.folder, "pip_" + label.replace(" ", "_"), "target")
                result = fx.run(python, "-m", "pip", "install", "--no-index", "--target", target, path)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(self.name, result.stdout)
                self.assertFalse(os.path.exists(os.path.join(target, "qorvix_nelt")))


if __name__ == "__main__":
    testing.main()
