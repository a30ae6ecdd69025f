"""The build's outputs when builds meet: the build lock (taken, waited for, refused to a build
inside its holder), the debug split (a stripped input refused, outputs made from the linked
file under names of their own, right ones left alone, wrong ones made again, nothing partial
left by a failure), an output rewritten only when its bytes change and a step's depfile of
what it read, and a configured tree whose build waits for a running one and makes a
mismatched debug file again."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

from qorvix_harness import build, toolchains
from qorvix_tools.binary import debug_files, elf
from qorvix_tools.packaging import atomic, build_lock

TOOLS = os.path.join(build.source_dir(), "tools")
SPLIT = os.path.join(TOOLS, "split_debug.py")
OBJCOPY = build.tool("objcopy")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                          **kwargs)


def depfile_rule(path):
    """(outputs, inputs) of the one make rule of a depfile, its escaped blanks undone."""
    with open(path) as f:
        names = [n.replace("\\ ", " ") for n in re.findall(r"(?:\\ |\\\S|[^\s\\])+", f.read())]
    at = next(i for i, n in enumerate(names) if n.endswith(":"))
    return names[:at] + [names[at][:-1]], names[at + 1:]


def lock_command(lock_file, build_tool):
    return [sys.executable, "-m", "qorvix_tools.packaging.build_lock", "--lock-file", lock_file,
            "--build-tool", build_tool]


class Process:
    """A living process of the test's own, which ends when told to."""

    def __init__(self):
        self.popen = subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
        self.holder = build_lock.holder_of(self.popen.pid)

    def end(self):
        if self.popen.poll() is None:
            self.popen.stdin.close()
            self.popen.wait()


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="qorvix-build-outputs-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def living(self):
        process = Process()
        self.addCleanup(process.end)
        return process

    def record(self, lock_file, text):
        os.makedirs(os.path.dirname(lock_file), exist_ok=True)
        with open(lock_file, "w") as f:
            f.write(text)


class BuildLock(Scratch):
    def setUp(self):
        super().setUp()
        self.lock_file = os.path.join(self.folder, "debug", ".build.lock")
        self.me = self.living().holder

    def recorded(self):
        with open(self.lock_file) as f:
            return f.read()

    def test_a_lock_no_living_process_holds_is_taken(self):
        ended = Process()
        ended.end()
        reused = self.living().holder
        # (label, what the lock file holds beforehand, or None for no file)
        cases = [("no lock file", None),
                 ("held by a process that has ended", "%d %d\n" % ended.holder),
                 ("a living process of the same number started at another time", "%d %d\n"
                  % (reused.pid, reused.start_time + 1)),
                 ("not a record", "garbage\n"),
                 ("held by this build already", "%d %d\n" % self.me)]
        for label, before in cases:
            with self.subTest(label):
                if before is None:
                    if os.path.exists(self.lock_file):
                        os.remove(self.lock_file)
                else:
                    self.record(self.lock_file, before)
                self.assertEqual(build_lock.try_take(self.lock_file, self.me), self.me)
                self.assertEqual(self.recorded(), "%d %d\n" % self.me)

    def test_a_living_holder_is_waited_for_until_it_ends(self):
        first = self.living()
        self.assertEqual(build_lock.try_take(self.lock_file, first.holder), first.holder)
        self.assertEqual(build_lock.try_take(self.lock_file, self.me), first.holder, "taken while held")
        seen = []

        def busy(holder):
            # The lock was found held: the first build ends now, and the wait must notice.
            seen.append(holder)
            first.end()

        build_lock.take(self.lock_file, self.me, on_busy=busy, poll=0)
        self.assertEqual(seen, [first.holder])
        self.assertEqual(self.recorded(), "%d %d\n" % self.me)

    def test_a_build_inside_the_holder_stops_naming_it(self):
        # Recorded as held by this test, the command's own ancestor: waiting would never end.
        self.record(self.lock_file, "%d %d\n" % build_lock.holder_of(os.getpid()))
        with self.assertRaises(build_lock.NestedBuild) as caught:
            build_lock.try_take(self.lock_file, self.me, own_ancestors=[os.getpid()])
        self.assertIn("runs inside another build of the same outputs, process %d (" % os.getpid(),
                      str(caught.exception))
        # The command, started by a process of its own below this test, as a step of a build
        # run by this test would be.
        step = "import subprocess, sys; sys.exit(subprocess.run(sys.argv[1:]).returncode)"
        result = run([sys.executable, "-c", step] + lock_command(self.lock_file, "/usr/bin/ninja"), cwd=TOOLS)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("build lock: this build runs inside another build of the same outputs, process %d ("
                      % os.getpid(), result.stdout)
        self.assertEqual(self.recorded(), "%d %d\n" % build_lock.holder_of(os.getpid()))

    def test_the_command_records_the_build_tool_above_it(self):
        # Run through a shell by this test's own program, which stands for the build tool.
        command = " ".join("'%s'" % word for word in lock_command(self.lock_file, sys.executable))
        result = run(["/bin/sh", "-c", command], cwd=TOOLS)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.recorded(), "%d %d\n" % build_lock.holder_of(os.getpid()))


class DebugSplit(Scratch):
    """tools/split_debug.py on a small library linked with debug information."""

    def setUp(self):
        super().setUp()
        self.linked = self.link("linked", "probe.so", ["-g"])
        self.library = os.path.join(self.folder, "package", "probe.so")
        self.debug_dir = os.path.join(self.folder, "debug")
        self.debug_file = os.path.join(self.debug_dir, "probe.so.debug")

    def link(self, folder, name, cflags, value=1):
        return toolchains.shared_object(os.path.join(self.folder, folder), name,
                                        "int probe_value(void) { return %d; }\n" % value,
                                        cflags=["-fPIC", "-O2"] + cflags, ldflags=["-Wl,--build-id=sha1"])

    def split(self, linked=None, output=None, objcopy=OBJCOPY):
        output = self.library if output is None else output
        command = [sys.executable, SPLIT, "--objcopy", objcopy, "--debug-dir", self.debug_dir]
        command += ["--output", output] if output else []
        return run(command + [linked or self.linked])

    def assert_paired(self):
        self.assertEqual(debug_files.debug_sections(s.name for s in elf.read(self.library).sections), [])
        self.assertEqual(elf.read(self.library).debug_link, ("probe.so.debug", zlib.crc32(read(self.debug_file))))
        self.assertIn(".debug_info", [s.name for s in elf.read(self.debug_file).sections])
        build_id = elf.build_id_of(self.library)
        self.assertEqual(elf.build_id_of(self.debug_file), build_id)
        self.assertTrue(os.path.samefile(os.path.join(self.debug_dir, ".build-id", build_id[:2],
                                                      build_id[2:] + ".debug"), self.debug_file))

    def leftovers(self):
        """Every name in the output folders but the outputs themselves and the build-ID folder."""
        return sorted(set(os.listdir(self.debug_dir) + os.listdir(os.path.dirname(self.library)))
                      - {"probe.so", "probe.so.debug", ".build-id"})

    def test_the_outputs_come_from_the_linked_file_which_stays(self):
        before = read(self.linked)
        result = self.split()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(read(self.linked) == before, "the linked file was changed")
        self.assert_paired()
        self.assertEqual(self.leftovers(), [])

    def test_an_input_without_debug_information_is_refused_and_nothing_written(self):
        self.assertEqual(self.split().returncode, 0)
        stripped = self.link("stripped", "probe.so", ["-g"])
        subprocess.run([OBJCOPY, "--strip-all", stripped], check=True)
        outputs = {path: read(path) for path in (self.library, self.debug_file)}
        # (label, input, output: None for the input itself)
        cases = [("a library split already, in place", self.library, ""),
                 ("a stripped library", stripped, None),
                 ("a library linked without -g", self.link("plain", "probe.so", []), None)]
        for label, linked, output in cases:
            with self.subTest(label):
                result = self.split(linked, output)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("split_debug: %s: it carries no debug information (no .debug_* section): it is "
                              "stripped already, so its debug file cannot be made" % linked, result.stdout)
                for path, data in outputs.items():
                    self.assertTrue(read(path) == data, "%s was changed" % path)
                self.assertEqual(self.leftovers(), [])

    def test_right_outputs_are_left_alone_and_wrong_ones_made_again(self):
        self.assertEqual(self.split().returncode, 0)
        right = {path: read(path) for path in (self.library, self.debug_file)}
        stamps = {path: os.stat(path).st_mtime_ns for path in right}
        self.assertEqual(self.split().returncode, 0)
        self.assertEqual({path: os.stat(path).st_mtime_ns for path in right}, stamps, "right outputs were rewritten")

        def debug_file_of_the_stripped_library():
            # What a split of an already stripped library used to leave: a small file, no DWARF.
            subprocess.run([OBJCOPY, "--only-keep-debug", self.library, self.debug_file], check=True)

        def debug_file_of_another_link():
            other = self.link("other", "probe.so", ["-g"], value=2)
            subprocess.run([OBJCOPY, "--only-keep-debug", other, self.debug_file], check=True)

        def truncated_library():
            with open(self.library, "r+b") as f:
                f.truncate(100)

        def removed_debug_file():
            os.remove(self.debug_file)

        for damage in (debug_file_of_the_stripped_library, debug_file_of_another_link, truncated_library,
                       removed_debug_file):
            with self.subTest(damage.__name__):
                damage()
                result = self.split()
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assert_paired()
                self.assertEqual({path: read(path) for path in right}, right)
                self.assertEqual(self.leftovers(), [])

    def test_a_failing_objcopy_leaves_the_outputs_and_no_partial_file(self):
        self.assertEqual(self.split().returncode, 0)
        right = {path: read(path) for path in (self.library, self.debug_file)}
        # Writes part of its output file, as an interrupted objcopy would, and fails.
        failing = os.path.join(self.folder, "objcopy")
        with open(failing, "w") as f:
            f.write('#!/bin/sh\nfor last in "$@"; do :; done\nprintf partial > "$last"\nexit 1\n')
        os.chmod(failing, 0o755)
        result = self.split(objcopy=failing)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("split_debug: %s:" % self.linked, result.stdout)
        self.assertEqual({path: read(path) for path in right}, right)
        self.assertEqual(self.leftovers(), [])

    def test_a_write_that_fails_leaves_the_file_as_it_was(self):
        path = os.path.join(self.folder, "out", "file")
        atomic.write_bytes(path, b"before")
        with self.assertRaises(RuntimeError):
            with atomic.staged(path) as temporary:
                with open(temporary, "wb") as f:
                    f.write(b"half")
                raise RuntimeError("stopped while writing")
        self.assertEqual(read(path), b"before")
        self.assertEqual(os.listdir(os.path.dirname(path)), ["file"])


# Run by a child interpreter in argv[1], a folder with a blank in its name: it imports a module
# of its own and reads a table there, writes one file, reads a scratch file it then removes,
# reads a file in argv[2], the folder left out, and writes the depfile of "out.whl".
RECORDING_STEP = r"""
import os, sys
from qorvix_tools.packaging import step_inputs

step_inputs.record()
folder, left_out = sys.argv[1], sys.argv[2]
sys.path.insert(0, folder)
import step_module
with open(os.path.join(folder, "table.tsv")) as f:
    f.read()
with open(os.path.join(folder, "written.txt"), "w") as f:
    f.write("output")
scratch = os.path.join(folder, "scratch.txt")
with open(scratch, "w") as f:
    f.write("scratch")
with open(scratch) as f:
    f.read()
os.remove(scratch)
with open(os.path.join(left_out, "own_output.whl"), "rb") as f:
    f.read()
step_inputs.write_depfile(os.path.join(folder, "step.d"), [os.path.join(folder, "out.whl")], leave_out=[left_out])
"""


class OutputFiles(Scratch):
    """An output rewritten only when its bytes change, and the depfile of what a step read."""

    def test_equal_bytes_leave_the_file_and_its_time_alone_and_other_bytes_replace_it_whole(self):
        path = os.path.join(self.folder, "out", "file")
        self.assertTrue(atomic.write_if_changed(path, b"first"))
        os.utime(path, ns=(10 ** 18, 10 ** 18))
        before = os.stat(path)
        self.assertFalse(atomic.write_if_changed(path, b"first"))
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        # A link made before the change keeps the old bytes: the file is replaced, not written into.
        old = os.path.join(self.folder, "old")
        os.link(path, old)
        self.assertTrue(atomic.write_if_changed(path, b"second, longer", mode=0o644))
        self.assertEqual((read(path), read(old)), (b"second, longer", b"first"))
        self.assertNotEqual(os.stat(path).st_ino, before.st_ino)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))), ["file"])

    def test_a_steps_depfile_names_what_it_read_and_imported_and_nothing_it_wrote_or_removed(self):
        folder = os.path.join(self.folder, "a folder")
        left_out = os.path.join(self.folder, "dist")
        os.makedirs(folder)
        os.makedirs(left_out)
        for name, text in (("step_module.py", "VALUE = 1\n"), ("table.tsv", "a\tb\n")):
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        with open(os.path.join(left_out, "own_output.whl"), "wb") as f:
            f.write(b"wheel")
        result = run([sys.executable, "-c", RECORDING_STEP, folder, left_out])
        self.assertEqual(result.returncode, 0, result.stdout)
        outputs, inputs = depfile_rule(os.path.join(folder, "step.d"))
        self.assertEqual(outputs, [os.path.join(folder, "out.whl")])
        # Besides the project's modules it imported: only what it read and has not removed.
        self.assertEqual([n for n in inputs if not n.startswith(TOOLS + os.sep)],
                         [os.path.join(folder, "step_module.py"), os.path.join(folder, "table.tsv")])
        self.assertIn(os.path.join(TOOLS, "qorvix_tools", "packaging", "step_inputs.py"), inputs)


class ConfiguredTree(Scratch):
    """A tree configured for one target: its build waits for one that holds the lock, and a
    later build makes a mismatched debug file again."""

    def setUp(self):
        super().setUp()
        self.ours = build.deliverables("linux")[-1]
        self.binary = os.path.join(self.folder, "build")
        out = os.path.join(self.binary, "out")
        configured = run(["cmake", "-S", build.source_dir(), "-B", self.binary, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                          "-DQORVIX_OUTPUT_ROOT=" + out, "-DQORVIX_ONLY_TARGETS=" + self.ours.id,
                          "-DQORVIX_PYTHONS=" + build.interpreter(self.ours.test_interpreter).executable],
                         env={k: v for k, v in os.environ.items() if k not in ("QORVIX_PYTHONS", "QORVIX_ONLY_TARGETS")})
        self.assertEqual(configured.returncode, 0, configured.stdout[-3000:])
        name = os.path.basename(self.ours.path)
        self.library = os.path.join(out, "qorvix_nelt", name)
        self.debug_file = os.path.join(out, "debug", name + ".debug")
        self.lock_file = os.path.join(out, "debug", ".build.lock")

    def build(self):
        return subprocess.Popen(["cmake", "--build", self.binary], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True)

    def paired(self):
        return (elf.read(self.library).debug_link == (os.path.basename(self.debug_file),
                                                      zlib.crc32(read(self.debug_file)))
                and ".debug_info" in [s.name for s in elf.read(self.debug_file).sections])

    def test_a_build_waits_for_the_one_that_holds_the_lock_and_remakes_a_wrong_debug_file(self):
        first = self.living()
        self.record(self.lock_file, "%d %d\n" % first.holder)
        waiting = self.build()
        lines = []
        for line in waiting.stdout:
            lines.append(line)
            if "this one waits for it to end" in line:
                break
        self.assertIn("build lock: another build of these outputs is running, process %d (" % first.holder.pid,
                      "".join(lines))
        self.assertFalse(os.path.exists(self.library), "the build went on while the lock was held")
        first.end()
        rest = waiting.communicate()[0]
        self.assertEqual(waiting.returncode, 0, rest[-3000:])
        self.assertIn("build lock: that build has ended; this one goes on", rest)
        self.assertTrue(self.paired())
        shipped = read(self.library)
        wheel = self.ours.wheel.replace(build.dist_dir(), os.path.join(self.binary, "out", "dist"))
        packed = os.stat(wheel).st_mtime_ns

        # What a split of the stripped library used to leave: a debug file with no DWARF,
        # whose CRC the library's link does not name.
        subprocess.run([OBJCOPY, "--only-keep-debug", self.library, self.debug_file], check=True)
        self.assertFalse(self.paired())
        again = self.build()
        output = again.communicate()[0]
        self.assertEqual(again.returncode, 0, output[-3000:])
        self.assertTrue(self.paired(), "the build left the wrong debug file")
        self.assertTrue(read(self.library) == shipped)
        self.assertEqual(os.stat(wheel).st_mtime_ns, packed, "the wheel was packed again for the same library")


if __name__ == "__main__":
    unittest.main()
