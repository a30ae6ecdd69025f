"""Every machine row of targets/machines.tsv is complete: each architecture has what the rest
of the tree needs of it, so that a new row that leaves one out fails here naming the file
to write. Its toolchain file (cmake/toolchains/linux-<architecture>.cmake, its tools named
as the row says and listed by tools/setup.sh), its platform policy and its own promise, the
decoder of its slot loads, the data-model branch of compat/python_api.h, and a compiler that
makes what the row says: files of its byte order, e_flags and LOAD alignment, and code of
its instruction-set baseline with the options of targets/build_options.tsv."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from qorvix_harness import build, testing, toolchains as fixtures
from qorvix_tools import paths
from qorvix_tools.binary import elf
from qorvix_tools.inspect import slot_loads
from qorvix_tools.plan import toolchains
from qorvix_tools.policy import platform_tags
from qorvix_tools.tables import machines, setup_packages, targets, windows_machines

PYTHON_API = os.path.join(paths.ROOT, "compat", "python_api.h")
# The tools a cross toolchain file names, with the suffix each has after the tool prefix.
CROSS_TOOLS = {"CMAKE_C_COMPILER": "-gcc", "CMAKE_CXX_COMPILER": "-g++", "CMAKE_OBJCOPY": "-objcopy"}


def chosen_instruction_set(compiler, options):
    """The -march= the compiler chooses with those options, as it reports it."""
    process = subprocess.run([compiler, "-Q", "--help=target"] + options, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, universal_newlines=True, check=True)
    found = re.search(r"(?m)^\s+-march=\s+(\S+)\s*$", process.stdout)
    return found.group(1) if found else None


def data_model_branches(path=PYTHON_API):
    """[(condition, {macro: value})] of the #if/#elif chain that defines QORVIX_DATA_MODEL."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    branches, current = [], None
    for line in text.splitlines():
        opened = re.match(r"#\s*(?:el)?if\s+(.*)", line)
        if opened:
            current = (opened.group(1), {})
            branches.append(current)
        elif re.match(r"#\s*(else|endif)\b", line):
            current = None
        elif current is not None:
            defined = re.match(r"#\s*define\s+(QORVIX_\w+)\s+(.*)", line)
            if defined:
                current[1][defined.group(1)] = defined.group(2).strip()
    return [b for b in branches if "QORVIX_DATA_MODEL" in b[1]]


class EveryMachineRow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.machines = machines.machines()
        cls.setup_table = setup_packages.packages()

    def test_has_a_toolchain_file_naming_its_tools_as_the_row_does(self):
        for architecture, machine in self.machines.items():
            with self.subTest(architecture):
                if architecture == targets.HOST_ARCHITECTURE:
                    continue  # the build's own compilers
                path = toolchains.toolchain_file(architecture)
                self.assertTrue(os.path.exists(path), "write %s for the %s row" % (path, architecture))
                settings = toolchains.read_settings(path)
                self.assertEqual(settings.get("CMAKE_SYSTEM_PROCESSOR"), [architecture], path)
                prefixes = set()
                for variable, suffix in CROSS_TOOLS.items():
                    (program,) = settings[variable]
                    self.assertTrue(program.endswith(suffix), (path, variable, program))
                    prefixes.add(program[:-len(suffix)])
                self.assertEqual(len(prefixes), 1, "%s: its tools have one prefix, not %s" % (path, sorted(prefixes)))
                emulator = settings["CMAKE_CROSSCOMPILING_EMULATOR"]
                if machine.emulator:
                    # The row's command and options, then what the toolchain's C library adds.
                    self.assertEqual(emulator[:len(machine.emulator)], machine.emulator, path)
                else:
                    # The host runs the programs itself: only the cross C library's loader.
                    self.assertEqual(os.path.basename(emulator[0]), machine.loader, path)

    def test_every_tool_and_emulator_has_its_package_in_the_set_up_table(self):
        for architecture, machine in self.machines.items():
            with self.subTest(architecture):
                programs = list(machine.emulator[:1])
                path = toolchains.toolchain_file(architecture)
                if architecture != targets.HOST_ARCHITECTURE and os.path.exists(path):  # else the test above fails
                    settings = toolchains.read_settings(path)
                    programs += [values[0] for variable, values in settings.items() if variable in toolchains.TOOL_FIELDS]
                for program in programs:
                    self.assertIsNotNone(setup_packages.package_of(program, self.setup_table),
                                         "%s names no package for %s" % (setup_packages.SETUP, program))

    def test_has_a_platform_policy_and_a_promise(self):
        for architecture in self.machines:
            with self.subTest(architecture):
                self.assertTrue(platform_tags.policies("linux", architecture),
                                "%s has no linux %s rows" % (platform_tags.POLICY_TABLE, architecture))
                promise = platform_tags.own_promise("linux", architecture)
                self.assertTrue(promise.libraries and promise.versions,
                                "%s lacks the library or version rows of linux %s" % (platform_tags.PROMISE_TABLE,
                                                                                      architecture))

    def test_has_a_decoder_of_its_slot_loads(self):
        self.assertEqual(set(slot_loads.DECODERS), set(machines.SLOT_LOADS))
        for architecture, machine in self.machines.items():
            with self.subTest(architecture):
                self.assertIn(machine.slot_load, slot_loads.DECODERS)

    def test_has_the_data_model_branch_of_its_word_size(self):
        branches = data_model_branches()
        self.assertTrue(branches, "%s defines no QORVIX_DATA_MODEL" % PYTHON_API)
        for architecture, machine in self.machines.items():
            with self.subTest(architecture):
                chosen = [values for condition, values in branches if "defined(%s)" % machine.macro in condition
                          and "__linux__" in condition]
                self.assertEqual(len(chosen), 1, "%s: one Linux branch for %s" % (PYTHON_API, machine.macro))
                self.assertEqual(int(chosen[0]["QORVIX_POINTER_BYTES"]), machine.word_size)


class EveryMachinesCompiler(unittest.TestCase):
    """The build's compiler of each architecture, with the deliverables' options, makes what
    the machine row says: a row or an option set that disagrees names the file to write."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qorvix-machines-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def compiler(self, architecture):
        toolchain = build.toolchain(architecture)
        if toolchain.status.state != "found":
            testing.missing("the %s toolchain (%s)" % (architecture, toolchain.status.fix or toolchain.status.reason))
        return toolchain.c_compiler

    def test_it_compiles_for_the_rows_instruction_set_baseline(self):
        for architecture, machine in machines.machines().items():
            with self.subTest(architecture):
                option_set = targets.architecture_option_set("linux", architecture)
                options = [o for o in targets.build_options(option_set) if o.startswith("-m")]
                chosen = chosen_instruction_set(self.compiler(architecture), options)
                self.assertEqual(chosen, machine.baseline,
                                 "%s's compiler with %s compiles for -march=%s, not the row's baseline %s: write "
                                 "-march=%s in the set %s of %s, or the baseline in %s"
                                 % (architecture, options or "its defaults", chosen, machine.baseline,
                                    machine.baseline, option_set, targets.BUILD_OPTIONS_TABLE, machines.MACHINES_TABLE))

    def test_its_libraries_have_the_rows_byte_order_e_flags_and_load_alignment(self):
        ldflags = (targets.build_options("linux-link") + targets.build_options("linux-hardening-link")
                   + targets.build_options("linux-libraries"))
        for architecture, machine in machines.machines().items():
            with self.subTest(architecture):
                options = targets.build_options(targets.architecture_option_set("linux", architecture))
                library = fixtures.shared_object(os.path.join(self.folder, architecture), "probe.so",
                                                 "int qorvix_probe(void) { return 1; }\n", ["-fPIC", "-O2"] + options,
                                                 ldflags, self.compiler(architecture))
                f = elf.read(library)
                fix = "(correct the row of %s, or state the option in %s)" % (
                    machines.MACHINES_TABLE, targets.BUILD_OPTIONS_TABLE)
                self.assertEqual(f.byte_order, machine.byte_order, "%s: byte order %s" % (architecture, fix))
                self.assertEqual(f.flags & machine.e_flags_mask, machine.e_flags,
                                 "%s: e_flags 0x%x under 0x%x %s" % (architecture, f.flags, machine.e_flags_mask, fix))
                aligns = sorted({s.align for s in f.segments if s.type == "PT_LOAD"})
                self.assertEqual(aligns, [machine.load_align], "%s: LOAD p_align %s %s"
                                 % (architecture, ", ".join("0x%x" % a for a in aligns), fix))


class EveryWindowsMachineRow(unittest.TestCase):
    """Each row of targets/windows_machines.tsv has its toolchain file, its tools' packages,
    its platform policy and promise, and its option sets."""

    @classmethod
    def setUpClass(cls):
        cls.machines = windows_machines.windows_machines()
        cls.setup_table = setup_packages.packages()

    def test_has_a_toolchain_file_whose_tools_have_packages(self):
        for architecture in self.machines:
            with self.subTest(architecture):
                path = toolchains.toolchain_file(architecture, "windows")
                self.assertTrue(os.path.exists(path), "write %s for the %s row" % (path, architecture))
                settings = toolchains.read_settings(path)
                self.assertEqual(settings.get("CMAKE_SYSTEM_NAME"), ["Windows"], path)
                self.assertEqual(settings.get("CMAKE_SYSTEM_PROCESSOR"), [architecture], path)
                tools = {v: values[0] for v, values in settings.items() if v in toolchains.TOOL_FIELDS}
                self.assertEqual(set(tools), {"CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_DLLTOOL",
                                              "CMAKE_OBJCOPY"}, path)
                prefixes = {program.rsplit("-", 1)[0] for program in tools.values()}
                self.assertEqual(len(prefixes), 1, "%s: its tools have one prefix, not %s" % (path, sorted(prefixes)))
                for program in tools.values():
                    self.assertIsNotNone(setup_packages.package_of(program, self.setup_table),
                                         "%s names no package for %s" % (setup_packages.SETUP, program))

    def test_has_a_machine_in_the_platform_policy_and_a_promise(self):
        for architecture in self.machines:
            with self.subTest(architecture):
                pols = platform_tags.policies("windows", architecture)
                self.assertTrue(pols, "%s has no windows %s rows" % (platform_tags.POLICY_TABLE, architecture))
                self.assertEqual(platform_tags.architecture_of("windows", pols[0].machine), architecture)
                self.assertTrue(platform_tags.own_promise("windows", architecture).start_up_libraries,
                                "%s lacks the start-up-library rows of windows %s" % (platform_tags.PROMISE_TABLE,
                                                                                      architecture))

    def test_links_with_an_entry_symbol_and_a_base_its_header_holds(self):
        # The entry symbol and the preferred base are the architecture's own link options.
        for architecture, machine in self.machines.items():
            with self.subTest(architecture):
                options = targets.build_options(targets.architecture_option_set("windows", architecture, "link"))
                entries = [o for o in options if o.startswith("-Wl,-e,")]
                bases = [int(o.split(",")[-1], 0) for o in options if o.startswith("-Wl,--image-base,")]
                self.assertEqual(len(entries), 1, options)
                self.assertEqual(len(bases), 1, options)
                self.assertLess(bases[0], 1 << (8 * (8 if machine.magic == 0x20B else 4)), options)


class WindowsMachineRows(unittest.TestCase):
    GOOD = ["x86", "0x10b", "x86", "b801000000c20c00", "mov eax, 1; ret 12", "DYNAMIC_BASE,NX_COMPAT,NO_SEH"]
    # (column, value, what the message says)
    BAD = [
        (1, "0x20c", "magic must be one of"),
        (1, "PE32", "magic must be a number"),
        (3, "b8 zz", "entry-body must be the code in hex"),
        (3, "", "entry-body must be the code in hex"),
        (5, "DYNAMIC_BASE,NX_COMPAT,HIGH_ENTROPY_VA", "HIGH_ENTROPY_VA is no DllCharacteristics bit of a PE32 image"),
        (5, "DYNAMIC_BASE,GUARD_CF", "characteristics must be among"),
        (2, "", "every field must be given"),
    ]

    def read(self, rows):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False) as f:
            f.write("# a comment\n" + "".join("\t".join(row) + "\n" for row in rows))
        self.addCleanup(os.remove, f.name)
        return f.name

    def test_a_good_row_is_read(self):
        m = windows_machines.windows_machines(self.read([self.GOOD]))["x86"]
        self.assertEqual((m.magic, m.entry_body, m.characteristics),
                         (0x10B, bytes.fromhex("b801000000c20c00"), (("DYNAMIC_BASE", 0x40), ("NX_COMPAT", 0x100),
                                                                     ("NO_SEH", 0x400))))

    def test_a_bad_field_is_named_with_the_file_and_line(self):
        for column, value, text in self.BAD:
            with self.subTest(column=column, value=value):
                row = list(self.GOOD)
                row[column] = value
                path = self.read([row])
                with self.assertRaises(ValueError) as caught:
                    windows_machines.windows_machines(path)
                self.assertIn("%s:2: " % path, str(caught.exception))
                self.assertIn(text, str(caught.exception))

    def test_a_second_row_of_an_architecture_is_refused(self):
        path = self.read([self.GOOD, self.GOOD])
        with self.assertRaisesRegex(ValueError, re.escape(path) + ":3: x86 has a row already"):
            windows_machines.windows_machines(path)


class Fixtures(unittest.TestCase):
    def test_the_data_model_reader_finds_each_branch(self):
        # A chain as compat/python_api.h writes it; a branch without QORVIX_DATA_MODEL is another chain's.
        with tempfile.NamedTemporaryFile("w", suffix=".h", delete=False) as f:
            f.write("#if defined(A)\n#define QORVIX_OTHER 1\n#endif\n"
                    "#if defined(_WIN64)\n#define QORVIX_DATA_MODEL \"x\"\n#define QORVIX_POINTER_BYTES 8\n"
                    "#elif defined(__linux__) && defined(__i386__)\n#define QORVIX_DATA_MODEL \"y\"\n"
                    "#define QORVIX_POINTER_BYTES 4\n#else\n#error \"none\"\n#endif\n")
        self.addCleanup(os.remove, f.name)
        self.assertEqual(data_model_branches(f.name), [
            ("defined(_WIN64)", {"QORVIX_DATA_MODEL": '"x"', "QORVIX_POINTER_BYTES": "8"}),
            ("defined(__linux__) && defined(__i386__)", {"QORVIX_DATA_MODEL": '"y"', "QORVIX_POINTER_BYTES": "4"}),
        ])


if __name__ == "__main__":
    unittest.main()
