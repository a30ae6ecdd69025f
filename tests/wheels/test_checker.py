"""The packer and the checker refuse bad input, each naming the file and the fault.

Every bad input is a fixture made here: a copy of a real wheel that is truncated, has a flipped
byte or a RECORD that no longer matches, or a stand-in library that needs too much."""

import io
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

import wheel_fixtures as fx
from elftools.elf.elffile import ELFFile
from qorvix_harness import build, damage, testing, tiny_elf, toolchains
from qorvix_tools.packaging import sdist
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import targets
from qorvix_tools.binary import bounded_read, elf
from qorvix_tools.packaging import record as wheel_record
from qorvix_tools.archives import wheel_check, wheel_pack
from qorvix_tools.inspect import deliverable
from qorvix_tools.policy import platform_tags

CHECK_WHEEL = os.path.join(fx.ROOT, "tools", "check_wheel.py")
MAKE_WHEELS = os.path.join(fx.ROOT, "tools", "make_wheels.py")
INSPECT = os.path.join(fx.ROOT, "tools", "inspect_deliverable.py")
# The packer's build command, with the plan of the build under test.
PACK = ("build", "--plan", os.environ.get(build.ENVIRONMENT_NAME, ""))
MANYLINUX1 = ["manylinux1_x86_64", "manylinux_2_5_x86_64"]


# Long enough for any wheel here; a tool that hangs (on a FIFO, say) fails the test instead.
TOOL_TIMEOUT = 120


def run_tool(*args):
    return subprocess.run([build.tool("python")] + list(args), capture_output=True, text=True, timeout=TOOL_TIMEOUT)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qorvix-wheels-")
        self.addCleanup(shutil.rmtree, self.tmp)


class EndlessZeros:
    """A stream that never ends, counting what was taken from it; a read without a size
    would never return, so it fails instead."""

    def __init__(self):
        self.given = 0

    def read(self, size=-1):
        if size is None or size < 0:
            raise AssertionError("read without a bound")
        self.given += size
        return bytes(size)


class BoundedReadingTest(unittest.TestCase):
    """The checkers' reader stops at the limit, whatever the stream would go on giving."""

    def test_reading_stops_at_the_limit(self):
        limit = 1000
        for label, size, refused in (("empty", 0, False), ("at the limit", limit, False),
                                     ("one byte past it", limit + 1, True)):
            with self.subTest(label):
                stream = io.BytesIO(bytes(size))
                if refused:
                    with self.assertRaisesRegex(bounded_read.Unreadable, "member x holds more than the 1000 bytes"):
                        bounded_read.read_bounded(stream, "member x", limit)
                else:
                    self.assertEqual(bounded_read.read_bounded(stream, "member x", limit), bytes(size))

    def test_an_endless_stream_is_refused_after_the_limit(self):
        stream = EndlessZeros()
        with self.assertRaises(bounded_read.Unreadable):
            bounded_read.read_bounded(stream, "member x", 5000)
        self.assertEqual(stream.given, 5001)


class CorruptWheelTest(Scratch):
    """Damage done to a copy of a real Linux x86-64 wheel (the damage is laid out for ELF64)."""

    def setUp(self):
        super().setUp()
        linux = [i for i in fx.built_target_ids() if i.startswith("linux-") and targets.is_native(targets.by_id(i))]
        if not linux:
            testing.missing("no Linux wheel was built: no Linux interpreter was found")
        self.target = targets.by_id(linux[-1])
        self.name = metadata.wheel_name(self.target, fx.version())
        self.original = os.path.join(build.dist_dir(), self.name)
        self.library = "qorvix_nelt/" + targets.deliverable_name(self.target)
        self.dist_info = metadata.dist_info_dir(fx.version())

    def section_index(self, name):
        with zipfile.ZipFile(self.original) as whl:
            image = ELFFile(io.BytesIO(whl.read(self.library)))
            return next(i for i, s in enumerate(image.iter_sections()) if s.name == name)

    def copy(self, subdir):
        folder = os.path.join(self.tmp, subdir)
        os.makedirs(folder)
        path = os.path.join(folder, self.name)
        shutil.copy(self.original, path)
        return path

    def flip_byte_inside_library(self, path):
        with zipfile.ZipFile(path) as whl:
            info = whl.getinfo(self.library)
        with open(path, "r+b") as f:
            # Middle of the library's compressed data, well past its local header.
            offset = info.header_offset + 30 + len(info.filename) + info.compress_size // 2
            f.seek(offset)
            byte = f.read(1)
            f.seek(offset)
            f.write(bytes([byte[0] ^ 0xFF]))

    def test_damaged_wheels_are_refused_with_the_fault(self):
        def truncated(path):
            with open(path, "r+b") as f:
                f.truncate(os.path.getsize(path) // 2)

        def emptied(path):
            open(path, "wb").close()

        def init_changed(path):
            fx.rewrite_member(self.original, path, "qorvix_nelt/__init__.py", lambda d: d + b"x = 1\n")

        def library_grown(path):
            fx.rewrite_member(self.original, path, self.library, lambda d: d + b"\0")

        def record_row_dropped(path):
            record = self.dist_info + "/RECORD"
            fx.rewrite_member(self.original, path, record,
                              lambda d: b"".join(line for line in d.splitlines(True) if b"__init__" not in line))

        def metadata_dropped(path):
            fx.drop_member(self.original, path, self.dist_info + "/METADATA")

        def python_pin_loosened(path):
            fx.rewrite_member(self.original, path, self.dist_info + "/METADATA",
                              lambda d: d.replace(b"Requires-Python: ==", b"Requires-Python: >="))

        def metadata_changed(change):
            return lambda path: fx.rewrite_member(self.original, path, self.dist_info + "/METADATA", change)

        license_added = metadata_changed(lambda d: d.replace(b"Summary: ", b"License: MIT\nSummary: "))
        description_dropped = metadata_changed(lambda d: d.split(b"\n\n")[0] + b"\n")
        content_type_dropped = metadata_changed(
            lambda d: d.replace(b"Description-Content-Type: text/markdown; charset=UTF-8\n", b""))
        classifier_dropped = metadata_changed(
            lambda d: d.replace(b"Classifier: Operating System :: POSIX :: Linux\n", b""))
        past_the_limit = bytes(bounded_read.DELIVERABLE_LIMIT + 1)

        def library_declared_small(path):
            damage.with_member(self.original, path + ".big", self.library, past_the_limit)
            damage.declaring(path + ".big", path, self.library, 1000)
            os.remove(path + ".big")

        def extra_declaring_huge(path):
            extra = "qorvix_nelt/extra.bin"
            damage.with_members(self.original, path + ".extra",
                                lambda members: members + [(zipfile.ZipInfo(extra), b"x")])
            damage.declaring(path + ".extra", path, extra, damage.HUGE)
            os.remove(path + ".extra")

        def members_past_the_cap(path):
            half = bytes(bounded_read.HELD_LIMIT // 2 + 1)
            fx.rewrite_member(self.original, path + ".one", "qorvix_nelt/__init__.py", lambda d: half)
            fx.rewrite_member(path + ".one", path, self.dist_info + "/METADATA", lambda d: half)
            os.remove(path + ".one")

        def central_directory_past_the_cap(path):
            with open(self.original, "rb") as f:
                data = bytearray(f.read())
            at = data.rfind(bounded_read.END_SIGNATURE)
            struct.pack_into("<I", data, at + 12, bounded_read.ZIP_DIRECTORY_LIMIT + 1)
            with open(path, "wb") as f:
                f.write(data)

        def relinked(data, name, target):
            changed = bytearray(data)
            image = ELFFile(io.BytesIO(data))
            index = self.section_index(name)
            struct.pack_into("<I", changed, image["e_shoff"] + index * image["e_shentsize"] + 40,
                             self.section_index(target))
            return bytes(changed)

        limit = bounded_read.DELIVERABLE_LIMIT
        cases = [
            ("truncated", truncated, "not a readable zip archive"),
            ("empty", emptied, "not a readable zip archive"),
            ("flipped byte", self.flip_byte_inside_library, self.library),
            ("init changed", init_changed, "qorvix_nelt/__init__.py: hash in RECORD does not match"),
            ("library grown", library_grown, self.library + ": hash in RECORD does not match"),
            ("RECORD row dropped", record_row_dropped, "RECORD does not list qorvix_nelt/__init__.py"),
            ("METADATA missing", metadata_dropped, "expected exactly"),
            ("Requires-Python loosened", python_pin_loosened, "METADATA says Requires-Python"),
            ("License invented", license_added, "METADATA has a License field"),
            ("description dropped", description_dropped, "METADATA description differs"),
            ("content type dropped", content_type_dropped, "METADATA says Description-Content-Type: None"),
            ("classifier dropped", classifier_dropped, "METADATA classifiers"),
            ("library declaring 3 GiB", lambda path: damage.declaring(self.original, path, self.library, damage.HUGE),
             "member %s declares %d bytes, more than the %d" % (self.library, damage.HUGE, limit)),
            ("library past the limit", lambda path: damage.with_member(self.original, path, self.library, past_the_limit),
             "member %s declares %d bytes, more than the %d" % (self.library, limit + 1, limit)),
            ("library past the limit, declared small", library_declared_small,
             "member %s is corrupt, it cannot be read back" % self.library),
            ("FIFO named as the wheel", damage.fifo, "not a regular file but a FIFO"),
            ("program header count past the end",
             lambda path: fx.rewrite_member(self.original, path, self.library,
                                            lambda d: damage.set_field(d, damage.E_PHNUM, 0xFFFF)),
             "%s: not a readable ELF shared object (damaged ELF headers: e_phnum 65535" % self.library),
            # Damaged tables inside the library, which the checker once left to a traceback.
            ("needed versions without end", lambda path: fx.rewrite_member(
                self.original, path, self.library,
                lambda d: tiny_elf.version_needs(sh_info=0xFFFFFFFF, vn_cnt=65535)),
             "%s: not a readable ELF shared object (damaged ELF tables: section header 2 (.gnu.version_r): sh_info "
             "4294967295" % self.library),
            ("symbols' names in no string table", lambda path: fx.rewrite_member(
                self.original, path, self.library, lambda d: relinked(d, ".dynsym", ".text")),
             "(SHT_DYNSYM): sh_link %d names a section of type 0x1, not a string table" % self.section_index(".text")),
            # What the central directory says, judged before any member is read.
            ("__init__.py twice, the first running code",
             lambda path: damage.with_members(self.original, path, damage.repeating(
                 "qorvix_nelt/__init__.py", b"import os\nos.system('echo unpacked')\n")),
             "member qorvix_nelt/__init__.py is held more than once (qorvix_nelt/__init__.py 2 times): which copy is "
             "unpacked is not defined"),
            ("library twice", lambda path: damage.with_members(self.original, path,
                                                               damage.repeating(self.library, b"\x7fELF another")),
             "member %s is held more than once" % self.library),
            ("name flagged UTF-8 that is not", lambda path: damage.with_utf8_name_byte(self.original, path,
                                                                                       "qorvix_nelt/__init__.py"),
             "a file name in the central directory, b'qorvix_nelt/__init__.p\\xff', is not UTF-8 although its general "
             "purpose flag bit 11 says it is"),
            ("extra member declaring 3 GiB", extra_declaring_huge, "expected exactly"),
            ("members together past the cap", members_past_the_cap,
             "member %s/METADATA, which declares %d bytes, would bring the bytes of members held to"
             % (self.dist_info, bounded_read.HELD_LIMIT // 2 + 1)),
            ("central directory past its cap", central_directory_past_the_cap,
             "the end of central directory record declares a central directory of %d bytes, more than the %d"
             % (bounded_read.ZIP_DIRECTORY_LIMIT + 1, bounded_read.ZIP_DIRECTORY_LIMIT)),
        ]
        for label, spoil, fault in cases:
            with self.subTest(label):
                path = self.copy(label.replace(" ", "_"))
                spoil(path)
                result = run_tool(CHECK_WHEEL, path)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(path + ": ", result.stderr)
                self.assertIn(fault, result.stderr)

    def test_tags_in_the_name_must_match_the_wheel(self):
        other = targets.target(self.target.platform, "3.7" if self.target.version != "3.7" else "3.8")
        renamed = os.path.join(self.tmp, metadata.wheel_name(other, fx.version()))
        shutil.copy(self.original, renamed)
        faults = "\n".join(wheel_check.check_wheel(renamed))
        self.assertIn("expected exactly", faults)  # the library name differs per version

    def test_untouched_copy_is_sound(self):
        # The control for the cases above: copying alone changes nothing.
        path = self.copy("control")
        result = run_tool(CHECK_WHEEL, "--package-dir", build.package_dir(), path)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_comparison_with_the_package_folder(self):
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"))
        with open(os.path.join(folder, targets.deliverable_name(self.target)), "wb") as f:
            f.write(b"\x7fELF other bytes")
        faults = "\n".join(wheel_check.check_wheel(self.original, folder))
        self.assertIn("%s differs from %s" % (self.library, folder), faults)


class UnreadableNameTest(Scratch):
    """A real wheel's bytes under names that are none of the project's: both tools say so in
    one line and exit 2, whatever packaging makes of the name."""

    def test_each_name_gets_a_clean_refusal(self):
        linux = [i for i in fx.built_target_ids() if i.startswith("linux-") and targets.is_native(targets.by_id(i))]
        if not linux:
            testing.missing("no Linux wheel was built: no Linux interpreter was found")
        real = os.path.join(build.dist_dir(), metadata.wheel_name(targets.by_id(linux[-1]), fx.version()))
        base = os.path.basename(real)
        cases = [
            # name, what the message says of it
            ("trunc-" + base, "not named qorvix_nelt-<version>-<python>-<abi>-<platform>.whl"),
            ("foo.whl", "not named qorvix_nelt-<version>-<python>-<abi>-<platform>.whl"),
            ("qorvix_nelt-%s.whl" % fx.version(), "not named qorvix_nelt-<version>"),
            ("qorvix_nelt-x-cp312-cp312-linux_x86_64.whl", "not named qorvix_nelt-<version>"),
            ("qorvix_nelt-%s-cp312-cp312-linux_x86_64.whl" % fx.version(),
             "its tags cp312-cp312-linux_x86_64 name none of the targets"),
            ("other_project-%s-%s" % (fx.version(), base.split("-", 2)[2]), "not named qorvix_nelt-<version>"),
            ("qorvix_nelt-%s-7-%s" % (fx.version(), base.split("-", 2)[2]), "not named qorvix_nelt-<version>"),
            ("foo.tar.gz", "not named qorvix_nelt-<version>.tar.gz"),
        ]
        tools = (("check_wheel", CHECK_WHEEL), ("inspect_deliverable", INSPECT))
        for name, said in cases:
            path = os.path.join(self.tmp, name)
            shutil.copyfile(real, path)
            for tool, script in tools:
                if tool == "inspect_deliverable" and name.endswith(".tar.gz"):
                    continue  # it reads libraries and wheels only
                with self.subTest(tool=tool, name=name):
                    result = run_tool(script, path)
                    self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                    self.assertNotIn("Traceback", result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertIn("%s: %s" % (tool, path), result.stderr)
                    self.assertIn(said, result.stderr)


class RepeatedSdistMemberTest(Scratch):
    """The sdist holding a name twice, the real copy first or last: a front end may take either."""

    def test_a_repeated_member_is_refused_in_either_order(self):
        original = os.path.join(build.dist_dir(), sdist.sdist_name(fx.version()))
        if not os.path.exists(original):
            testing.missing("the sdist was not built")
        member = "qorvix_nelt-%s/pyproject.toml" % fx.version()
        other = b"[build-system]\nrequires = []\nbuild-backend = \"elsewhere\"\n"
        for real_first in (False, True):
            with self.subTest(real_first=real_first):
                folder = os.path.join(self.tmp, "real_first" if real_first else "real_last")
                os.makedirs(folder)
                path = damage.sdist_repeating(original, os.path.join(folder, os.path.basename(original)),
                                              "/pyproject.toml", other, real_first)
                result = run_tool(CHECK_WHEEL, path)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("%s: not a .tar.gz that can be read: member %s is held more than once" % (path, member),
                              result.stderr)


class LinuxPolicyTest(Scratch):
    """Tags promise what a library may need at load; the packer refuses one that needs more."""

    def needs(self, needed=("libc.so.6",), versions=None):
        return platform_tags.LinuxNeeds("EM_X86_64", list(needed), versions or {})

    def test_policy_table(self):
        glibc = lambda v, *symbols: {("libc.so.6", "GLIBC_" + v): list(symbols)}
        cases = [
            # (platform tag, needs, fragment of the fault or None)
            ("manylinux1_x86_64", self.needs(versions=glibc("2.2.5", "__cxa_finalize")), None),
            ("manylinux1_x86_64", self.needs(versions=glibc("2.5", "x")), None),
            ("manylinux1_x86_64", self.needs(versions=glibc("2.6", "x")), "GLIBC_2.6 from libc.so.6 (x), newer than the GLIBC_2.5"),
            ("manylinux_2_5_x86_64", self.needs(versions=glibc("2.14", "memcpy")), "GLIBC_2.14"),
            ("manylinux_2_17_x86_64", self.needs(versions=glibc("2.14", "memcpy")), None),
            ("manylinux_2_17_x86_64", self.needs(versions=glibc("2.18", "y")), "newer than the GLIBC_2.17"),
            ("manylinux2014_x86_64", self.needs(versions=glibc("2.17", "y")), None),
            ("manylinux1_x86_64", self.needs(versions={("libc.so.6", "GLIBC_PRIVATE"): ["z"]}), "GLIBC_PRIVATE"),
            ("manylinux1_x86_64", self.needs(["libstdc++.so.6"], {("libstdc++.so.6", "GLIBCXX_3.4.8"): []}), None),
            ("manylinux1_x86_64", self.needs(["libstdc++.so.6"], {("libstdc++.so.6", "GLIBCXX_3.4.9"): []}), "GLIBCXX_3.4.9"),
            ("manylinux1_x86_64", self.needs(["libc.so.6", "libssl.so.3"]), "needs library libssl.so.3"),
            ("manylinux1_x86_64", platform_tags.LinuxNeeds("EM_AARCH64", [], {}), "EM_AARCH64"),
            ("linux_x86_64", self.needs(["libssl.so.3"], glibc("2.36", "q")), None),
        ]
        for tag, needs, fault in cases:
            with self.subTest(tag=tag, needs=needs):
                found = platform_tags.linux_violations(needs, platform_tags.policy(tag, "linux"))
                if fault is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(fault, found[0])

    def test_unknown_tags_are_not_guessed(self):
        for tag in ("manylinux1_sparc", "musllinux_1_1_x86_64", "win_amd64"):
            with self.subTest(tag), self.assertRaises(ValueError):
                platform_tags.policy(tag, "linux")

    def policy_table(self, rows):
        path = os.path.join(self.tmp, "platform_policy.tsv")
        with open(path, "w") as f:
            f.write("# architecture\tplatform\ttag\tkind\tvalue\n" + "".join("\t".join(row) + "\n" for row in rows))
        return path

    def test_an_architecture_is_rows_of_the_table(self):
        path = self.policy_table([
            ("x86_64", "linux", "*", "machine", "EM_X86_64"),
            ("x86_64", "linux", "manylinux_2_17_x86_64", "glibc", "2.17"),
            ("x86_64", "linux", "manylinux_2_17_x86_64", "library", "libc.so.6"),
            ("aarch64", "linux", "*", "machine", "EM_AARCH64"),
            ("aarch64", "linux", "manylinux_2_17_aarch64", "alias", "manylinux2014_aarch64"),
            ("aarch64", "linux", "manylinux_2_17_aarch64", "glibc", "2.17"),
            ("aarch64", "linux", "manylinux_2_17_aarch64", "library", "libc.so.6"),
            ("aarch64", "linux", "manylinux_2_28_aarch64", "glibc", "2.28"),
            ("aarch64", "linux", "manylinux_2_28_aarch64", "as", "manylinux_2_17_aarch64"),
        ])
        arm = platform_tags.LinuxNeeds("EM_AARCH64", ["libc.so.6"], {("libc.so.6", "GLIBC_2.27"): ["getrandom"]})
        cases = [
            # (tag, needs, fragment of the one fault or None)
            ("manylinux2014_aarch64", arm, "GLIBC_2.27 from libc.so.6 (getrandom), newer than the GLIBC_2.17"),
            ("manylinux_2_28_aarch64", arm, None),
            ("manylinux_2_28_aarch64", arm._replace(needed=["libm.so.6"]), "needs library libm.so.6"),
            ("manylinux_2_17_x86_64", arm._replace(versions={}), "is built for EM_AARCH64, but manylinux_2_17_x86_64 means "
             "EM_X86_64"),
        ]
        for tag, needs, fault in cases:
            with self.subTest(tag=tag, needs=needs):
                found = platform_tags.linux_violations(needs, platform_tags.policy(tag, "linux", path))
                if fault is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(fault, found[0])
        self.assertEqual([p.tag for p in platform_tags.policies("linux", "aarch64", path)],
                         ["manylinux_2_17_aarch64", "manylinux_2_28_aarch64"])
        # The tag a library keeps at best is looked for among its own architecture's rows.
        t = targets.target("linux", "3.12")
        self.assertEqual(platform_tags.architecture_of("linux", "EM_AARCH64", path), "aarch64")
        self.assertEqual(platform_tags.kept_tag(arm, t, path), "manylinux_2_28_aarch64")
        self.assertEqual(platform_tags.kept_tag(arm._replace(versions={}), t, path), "manylinux_2_17_aarch64")
        self.assertIsNone(platform_tags.kept_tag(arm._replace(machine="EM_RISCV"), t, path))

    def test_a_tag_familys_lists_are_written_once_for_every_architecture(self):
        # Two architectures' tags of one family: the same libraries and C++ limits, each
        # tag with its own glibc limit; a family is no tag of its own.
        path = self.policy_table([
            ("*", "linux", "manylinux", "library", "libc.so.6"),
            ("*", "linux", "manylinux", "version-limit", "GLIBCXX_3.4.8"),
            ("x86_64", "linux", "*", "machine", "EM_X86_64"),
            ("x86_64", "linux", "manylinux_2_5_x86_64", "glibc", "2.5"),
            ("x86_64", "linux", "manylinux_2_5_x86_64", "as", "manylinux"),
            ("aarch64", "linux", "*", "machine", "EM_AARCH64"),
            ("aarch64", "linux", "manylinux_2_17_aarch64", "glibc", "2.17"),
            ("aarch64", "linux", "manylinux_2_17_aarch64", "as", "manylinux"),
        ])
        found = {p.tag: p for p in platform_tags.policies(path=path)}
        self.assertEqual(sorted(found), ["manylinux_2_17_aarch64", "manylinux_2_5_x86_64"])
        self.assertEqual(found["manylinux_2_5_x86_64"].limits, {"GLIBC": (2, 5), "GLIBCXX": (3, 4, 8)})
        self.assertEqual(found["manylinux_2_17_aarch64"].limits, {"GLIBC": (2, 17), "GLIBCXX": (3, 4, 8)})
        self.assertEqual({p.libraries for p in found.values()}, {frozenset({"libc.so.6"})})
        with self.assertRaises(ValueError):
            platform_tags.policy("manylinux", "linux", path)
        arm = platform_tags.LinuxNeeds("EM_AARCH64", ["libc.so.6"], {("libstdc++.so.6", "GLIBCXX_3.4.9"): ["f"]})
        self.assertIn("GLIBCXX_3.4.9 from libstdc++.so.6 (f), newer than the GLIBCXX_3.4.8 that manylinux_2_17_aarch64",
                      platform_tags.linux_violations(arm, found["manylinux_2_17_aarch64"])[0])

    def test_a_bad_row_of_the_policy_table_names_its_line(self):
        machine = ("x86_64", "linux", "*", "machine", "EM_X86_64")
        cases = [
            ("unknown kind", [machine, ("x86_64", "linux", "manylinux_2_5_x86_64", "no-such-kind", "libc.so.6")],
             "platform_policy.tsv:3: kind must be one of"),
            ("short row", [machine, ("x86_64", "linux", "manylinux_2_5_x86_64", "glibc")],
             "platform_policy.tsv:3: 4 fields, expected 5"),
            ("as an unknown tag", [machine, ("x86_64", "linux", "manylinux_2_6_x86_64", "as", "manylinux_2_5_x86_64")],
             "platform_policy.tsv:3: manylinux_2_5_x86_64 is no other tag of linux x86_64"),
            ("a family's row of another kind", [machine, ("*", "linux", "manylinux", "glibc", "2.5")],
             "platform_policy.tsv:3: a tag family's row (architecture *) states library or version-limit, not 'glibc'"),
            ("a family's glibc limit", [machine, ("*", "linux", "manylinux", "version-limit", "GLIBC_2.5"),
                                        ("x86_64", "linux", "manylinux_2_5_x86_64", "as", "manylinux")],
             "platform_policy.tsv:3: GLIBC_2.5: the glibc limit is each tag's own (a glibc row), not its family's"),
        ]
        for what, rows, words in cases:
            with self.subTest(what), self.assertRaises(ValueError) as caught:
                platform_tags.policies(path=self.policy_table(rows))
            self.assertIn(words, str(caught.exception))

    def test_a_tag_older_than_its_architectures_glibc_is_refused(self):
        cases = [
            # (tag, fragment of the refusal, or None when the tag is known)
            ("manylinux_2_5_aarch64", "claims glibc 2.5, older than the oldest glibc of aarch64, 2.17"),
            ("manylinux_2_16_aarch64", "claims glibc 2.16, older than the oldest glibc of aarch64, 2.17"),
            ("manylinux_2_4_i686", "claims glibc 2.4, older than the oldest glibc of i686, 2.5"),
            ("manylinux_2_4_x86_64", "claims glibc 2.4, older than the oldest glibc of x86_64, 2.5"),
            ("manylinux_2_17_aarch64", None),
            ("manylinux2014_aarch64", None),
            ("manylinux_2_5_i686", None),
            ("manylinux1_i686", None),
        ]
        for tag, words in cases:
            with self.subTest(tag):
                if words is None:
                    self.assertEqual(platform_tags.policy(tag, "linux").tag, tag)
                    continue
                with self.assertRaises(platform_tags.BelowFloor) as caught:
                    platform_tags.policy(tag, "linux")
                self.assertIn(words, str(caught.exception))

    def test_a_row_below_its_architectures_floor_names_its_line(self):
        path = self.policy_table([
            ("aarch64", "linux", "*", "machine", "EM_AARCH64"),
            ("aarch64", "linux", "*", "glibc-floor", "2.17"),
            ("aarch64", "linux", "manylinux_2_5_aarch64", "glibc", "2.5"),
        ])
        with self.assertRaises(ValueError) as caught:
            platform_tags.policies(path=path)
        self.assertIn("platform_policy.tsv:4: manylinux_2_5_aarch64 allows glibc 2.5, older than aarch64's floor 2.17",
                      str(caught.exception))

    def test_the_packer_refuses_an_aarch64_library_tagged_below_the_floor(self):
        # The packer and the checker judge a library by the same shipping faults.
        compiler = shutil.which("aarch64-linux-gnu-gcc")
        if not compiler:
            testing.missing("aarch64-linux-gnu-gcc (apt-get install -y g++-aarch64-linux-gnu)")
        t = targets.target("linux", "3.12")
        library = toolchains.shared_object(self.tmp, "arm.so", "int qorvix_datum;\n",
                                           ldflags=targets.build_options("linux-hardening-link"), compiler=compiler)
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"), library, targets.deliverable_name(t))
        record = deliverable.load(None, os.path.join(folder, targets.deliverable_name(t)), "linux")
        honest = t._replace(platform_tags="manylinux_2_17_aarch64.manylinux2014_aarch64")
        self.assertEqual(deliverable.shipping_faults(record, honest), [])
        below = t._replace(platform_tags="manylinux_2_5_aarch64")
        with self.assertRaises(wheel_pack.Refused) as caught:
            wheel_pack.build_wheel(below, folder, os.path.join(self.tmp, "dist"), fx.version(), 0)
        self.assertIn("has the platform tag manylinux_2_5_aarch64 claims glibc 2.5, older than the oldest glibc of "
                      "aarch64, 2.17", str(caught.exception))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "dist")))

    def test_the_shipped_tags_allow_what_the_project_promises(self):
        # The project's own promise for each architecture is stricter than every tag its
        # Linux targets of that architecture carry.
        tags_by_architecture = {}
        for t in targets.targets("linux"):
            tags_by_architecture.setdefault(t.architecture, set()).update(t.platform_tags.split("."))
        self.assertEqual(sorted(tags_by_architecture), ["aarch64", "i686", "x86_64"])
        for architecture, tags in sorted(tags_by_architecture.items()):
            promise = platform_tags.own_promise("linux", architecture)
            self.assertTrue(promise.libraries and promise.versions, architecture)
            machine = platform_tags.policies("linux", architecture)[0].machine
            needs = platform_tags.LinuxNeeds(machine, sorted(promise.libraries),
                                             {("libc.so.6", v): ["x"] for v in promise.versions})
            for tag in sorted(tags):
                with self.subTest(tag):
                    self.assertEqual(platform_tags.linux_violations(needs, platform_tags.policy(tag, "linux")), [])

    def pack(self, target_id, library):
        t = targets.by_id(target_id)
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"), library, targets.deliverable_name(t))
        dist = os.path.join(self.tmp, "dist")
        result = run_tool(MAKE_WHEELS, *PACK, "--package-dir", folder, "--dist-dir", dist, target_id)
        return result, folder, dist

    def test_new_glibc_symbol_is_refused_by_packer_and_checker(self):
        library = fx.c_library_needing_new_memcpy(self.tmp, "memcpy_user.so")
        self.assertIn(("libc.so.6", "GLIBC_2.14"), elf.read(library).versions)
        result, folder, dist = self.pack("linux-3.12", library)
        self.assertEqual(result.returncode, 1)
        self.assertIn("refusing to tag %s/test_qorvix.cpython-312-x86_64-linux-gnu.so" % folder, result.stderr)
        self.assertIn("GLIBC_2.14 from libc.so.6 (memcpy)", result.stderr)
        self.assertEqual(os.listdir(dist) if os.path.isdir(dist) else [], [])

        # The same library in a hand-made wheel: the checker says the same.
        t = targets.target("linux", "3.12")
        wheel = self.hand_made_wheel(t, library)
        faults = "\n".join(wheel_check.check_wheel(wheel))
        self.assertIn(wheel + ": qorvix_nelt/test_qorvix.cpython-312-x86_64-linux-gnu.so needs symbol version GLIBC_2.14", faults)

    def test_library_without_the_loader_protections_is_refused(self):
        library = toolchains.shared_object(self.tmp, "unprotected.so", "int qorvix_datum;\n",
                                           ldflags=["-Wl,-z,lazy", "-Wl,-z,execstack", "-Wl,-z,norelro"])
        lacks = ["lacks RELRO over the GOT: no PT_GNU_RELRO segment",
                 "lacks immediate binding (BIND_NOW): none of DT_BIND_NOW, DF_BIND_NOW, DF_1_NOW",
                 "lacks non-executable stack: PT_GNU_STACK has PF_X"]
        result, folder, dist = self.pack("linux-3.12", library)
        self.assertEqual(result.returncode, 1)
        for words in lacks:
            self.assertIn("%s/test_qorvix.cpython-312-x86_64-linux-gnu.so %s" % (folder, words), result.stderr)
        self.assertEqual(os.listdir(dist) if os.path.isdir(dist) else [], [])
        wheel = self.hand_made_wheel(targets.target("linux", "3.12"), library)
        faults = "\n".join(wheel_check.check_wheel(wheel))
        for words in lacks:
            self.assertIn("%s: qorvix_nelt/test_qorvix.cpython-312-x86_64-linux-gnu.so %s" % (wheel, words), faults)

    @testing.needs(shutil.which("patchelf"), "patchelf is not installed (apt-get install -y patchelf)")
    def test_extra_needed_library_is_refused(self):
        real = os.path.join(build.package_dir(), targets.deliverable_name(targets.target("linux", "3.12")))
        if not os.path.exists(real):
            testing.missing("the 3.12 Linux deliverable was not built: no CPython 3.12 was found")
        library = os.path.join(self.tmp, "with_extra.so")
        shutil.copy(real, library)
        subprocess.run(["patchelf", "--add-needed", "libqorvix_fake.so.1", library], check=True)
        result, _, _ = self.pack("linux-3.12", library)
        self.assertEqual(result.returncode, 1)
        self.assertIn("needs library libqorvix_fake.so.1, which manylinux1_x86_64 does not allow", result.stderr)
        self.assertIn("which manylinux_2_5_x86_64 does not allow", result.stderr)

    def test_non_elf_is_refused(self):
        library = os.path.join(self.tmp, "text.so")
        with open(library, "w") as f:
            f.write("not a library\n")
        result, _, _ = self.pack("linux-3.9", library)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a readable ELF shared object", result.stderr)

    def hand_made_wheel(self, t, library):
        """A wheel with the right layout and RECORD, packed without the packer's refusal."""
        folder = os.path.join(self.tmp, "hand")
        os.makedirs(folder)
        path = os.path.join(folder, metadata.wheel_name(t, fx.version()))
        dist_info = metadata.dist_info_dir(fx.version())
        with open(library, "rb") as f:
            data = f.read()
        members = [("qorvix_nelt/__init__.py", b""), ("qorvix_nelt/" + targets.deliverable_name(t), data),
                   (dist_info + "/METADATA", metadata.metadata_text(t, fx.version()).encode()),
                   (dist_info + "/WHEEL", metadata.wheel_text(t, "hand").encode())]
        record = "".join("%s,%s,%d\n" % (n, wheel_record.record_hash(d), len(d)) for n, d in members)
        record += dist_info + "/RECORD,,\n"
        with zipfile.ZipFile(path, "w") as whl:
            for name, d in members + [(dist_info + "/RECORD", record.encode())]:
                whl.writestr(name, d)
        return path


class WindowsWheelTest(Scratch):
    """Windows wheels from a stand-in .pyd: packed, checked statically, wrong versions refused."""

    def pack(self, version, python_dll):
        t = targets.target("windows", version)
        pyd = fx.windows_pyd(self.tmp, "built.pyd", python_dll)
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"), pyd, targets.deliverable_name(t))
        dist = os.path.join(self.tmp, "dist")
        return run_tool(MAKE_WHEELS, *PACK, "--package-dir", folder, "--dist-dir", dist, "windows-" + version), folder, dist

    def test_stand_in_pyd_packs_into_a_sound_wheel(self):
        result, folder, dist = self.pack("3.12", "python312.dll")
        self.assertEqual(result.returncode, 0, result.stderr)
        wheel = os.path.join(dist, "qorvix_nelt-%s-cp312-cp312-win_amd64.whl" % fx.version())
        self.assertEqual(wheel_check.check_wheel(wheel, folder), [])
        with zipfile.ZipFile(wheel) as whl:
            self.assertIn("qorvix_nelt/test_qorvix.cp312-win_amd64.pyd", whl.namelist())
            self.assertIn("Tag: cp312-cp312-win_amd64", whl.read(metadata.dist_info_dir(fx.version()) + "/WHEEL").decode())

    def test_x86_pyd_packs_into_a_sound_win32_wheel(self):
        # With the loader's protections of its machine: NO_SEH besides the linker's defaults.
        t = targets.by_id("windows-x86-3.12")
        pyd = fx.windows_pyd(self.tmp, "built.pyd", "python312.dll", ["-Wl,--no-seh"], architecture="x86")
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"), pyd, targets.deliverable_name(t))
        dist = os.path.join(self.tmp, "dist")
        result = run_tool(MAKE_WHEELS, *PACK, "--package-dir", folder, "--dist-dir", dist, "windows-x86-3.12")
        self.assertEqual(result.returncode, 0, result.stderr)
        wheel = os.path.join(dist, "qorvix_nelt-%s-cp312-cp312-win32.whl" % fx.version())
        self.assertEqual(wheel_check.check_wheel(wheel, folder), [])
        with zipfile.ZipFile(wheel) as whl:
            self.assertIn("qorvix_nelt/test_qorvix.cp312-win32.pyd", whl.namelist())
            self.assertIn("Tag: cp312-cp312-win32", whl.read(metadata.dist_info_dir(fx.version()) + "/WHEEL").decode())

    def test_pyd_of_the_other_machine_is_refused(self):
        # (the pyd's architecture, the target it is packed for, what the refusal says)
        cases = [("x86", "windows-3.12", "is built for IMAGE_FILE_MACHINE_I386, but win_amd64 means "
                                         "IMAGE_FILE_MACHINE_AMD64"),
                 ("x86_64", "windows-x86-3.12", "is built for IMAGE_FILE_MACHINE_AMD64, but win32 means "
                                                "IMAGE_FILE_MACHINE_I386")]
        for architecture, target_id, text in cases:
            with self.subTest(target_id):
                t = targets.by_id(target_id)
                pyd = fx.windows_pyd(os.path.join(self.tmp, architecture), "built.pyd", "python312.dll",
                                     ["-Wl,--no-seh"] if architecture == "x86" else [], architecture=architecture)
                folder = fx.make_package_dir(os.path.join(self.tmp, "pkg-" + architecture), pyd,
                                             targets.deliverable_name(t))
                result = run_tool(MAKE_WHEELS, *PACK, "--package-dir", folder, "--dist-dir", self.tmp, target_id)
                self.assertEqual(result.returncode, 1)
                self.assertIn("%s %s" % (targets.deliverable_name(t), text), result.stderr)

    def test_pyd_of_another_interpreter_is_refused(self):
        result, folder, dist = self.pack("3.10", "python311.dll")
        self.assertEqual(result.returncode, 1)
        self.assertIn("test_qorvix.cp310-win_amd64.pyd imports python311.dll, but the tag cp310 needs exactly python310.dll",
                      result.stderr)

    def test_pyd_without_the_loader_protections_is_refused(self):
        t = targets.target("windows", "3.12")
        pyd = fx.windows_pyd(self.tmp, "unprotected.pyd", "python312.dll", ["-Wl,--disable-nxcompat"])
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"), pyd, targets.deliverable_name(t))
        result = run_tool(MAKE_WHEELS, *PACK, "--package-dir", folder, "--dist-dir", self.tmp, "windows-3.12")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"test_qorvix\.cp312-win_amd64\.pyd lacks DllCharacteristics: x86-64 DYNAMIC_BASE, "
                                        r"NX_COMPAT, HIGH_ENTROPY_VA; [^:]*: DllCharacteristics 0x[0-9a-f]{4} lacks "
                                        r"NX_COMPAT\n")

    def test_linux_library_in_a_windows_wheel_is_refused(self):
        library = fx.c_library_needing_new_memcpy(self.tmp, "elf.so")
        t = targets.target("windows", "3.8")
        folder = fx.make_package_dir(os.path.join(self.tmp, "pkg"), library, targets.deliverable_name(t))
        result = run_tool(MAKE_WHEELS, *PACK, "--package-dir", folder, "--dist-dir", self.tmp, "windows-3.8")
        self.assertEqual(result.returncode, 1)
        self.assertIn("test_qorvix.cp38-win_amd64.pyd: not a readable PE library", result.stderr)


if __name__ == "__main__":
    unittest.main()
