"""The interpreter root's fetch logic, without the network: the recipe, the archive taken from
apt's configuration, the major.minor check, the key, and the refusals (a package gone from the
suite, offline, a half-made root). The fetch tool itself runs against stand-ins for apt-get
and apt-cache, so every message is the one a developer or CI would see."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

from qorvix_tools.roots import emulator
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.paths import ROOT as SOURCE_ROOT
from qorvix_tools.tables import targets

TOOLS = os.path.join(SOURCE_ROOT, "tools")

FETCH = os.path.join(TOOLS, "fetch_interpreter_root.py")


class Scratch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qorvix-root-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def write(self, relative, text):
        path = os.path.join(self.tmp, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))
        return path


class Recipe(Scratch):
    def test_each_root_takes_the_packages_of_its_suite_architecture_and_builds(self):
        path = self.write("packages.txt", """\
            # a comment
            root forky x86_64 release,debug 3.14 3.15
            root bookworm i686 release 3.11
            python{X}
            python3-pip-whl   # one for all versions
            libpython{X}-dbg      build=debug
            libssl3t64            suite=forky
            libssl3               suite=bookworm
            libc6-dbg             architecture=x86_64,i686
            valgrind              suite=forky architecture=i686
            python3-pip-whl
            """)
        forky, bookworm = ir.read_recipes(path)
        self.assertEqual((forky.name, forky.suite, forky.architecture, forky.debian_architecture, forky.builds,
                          forky.versions), ("forky-x86_64", "forky", "x86_64", "amd64", ("release", "debug"),
                                            ("3.14", "3.15")))
        self.assertEqual(forky.packages, ("python3.14", "python3.15", "python3-pip-whl", "libpython3.14-dbg",
                                          "libpython3.15-dbg", "libssl3t64", "libc6-dbg"))
        self.assertEqual((bookworm.name, bookworm.debian_architecture, bookworm.builds), ("bookworm-i686", "i386",
                                                                                          ("release",)))
        self.assertEqual(bookworm.packages, ("python3.11", "python3-pip-whl", "libssl3", "libc6-dbg"))

    def test_unreadable_recipes_are_refused_naming_the_file(self):
        root = "root forky x86_64 release 3.14\n"
        for name, text, says in [
            ("no_root.txt", "python{X}\n", "names no root"),
            ("short_root.txt", "root forky x86_64 release\n", ":1: a root line is"),
            ("unknown_architecture.txt", "root forky sparc64 release 3.14\n", ":1: sparc64 is no architecture of"),
            ("debug_only.txt", "root forky x86_64 debug 3.14\n", ":1: builds must be release or release,debug"),
            ("two_alike.txt", root + "root forky x86_64 release 3.15\n", ":2: the root forky-x86_64 has a line"),
            ("unknown_condition.txt", root + "python{X} release=3.14\n", ":2: 'release=3.14' is no condition"),
            ("two_names.txt", root + "python3.14 python3.15\n", ":2: 'python3.15' is no condition"),
        ]:
            with self.subTest(name):
                path = self.write(name, text)
                with self.assertRaises(ir.RootError) as caught:
                    ir.read_recipes(path)
                self.assertIn(path, str(caught.exception))
                self.assertIn(says, str(caught.exception))

    def test_the_project_recipe_has_every_interpreter_part_for_every_version(self):
        recipes = {r.name: r for r in ir.read_recipes()}
        self.assertEqual(sorted(recipes), ["bookworm-aarch64", "bookworm-i686", "bullseye-aarch64", "bullseye-i686",
                                           "bullseye-x86_64", "forky-aarch64", "forky-i686", "forky-x86_64"])
        host = ir.host_recipe().name
        for recipe in recipes.values():
            for version in recipe.versions:
                with self.subTest(recipe.name, version=version):
                    for part in ("python%s", "libpython%s", "libpython%s-dev", "python%s-venv"):
                        self.assertIn(part % version, recipe.packages)
                    # The debug builds are those of roots the host runs natively.
                    self.assertEqual("python%s-dbg" % version in recipe.packages, "debug" in recipe.builds)
                    if "debug" in recipe.builds:
                        self.assertFalse(ir.emulated(recipe.architecture))
            self.assertIn("libc6", recipe.packages)
            # The loader's symbols where valgrind runs: the host's root's and the i686 ones.
            self.assertEqual("libc6-dbg" in recipe.packages, recipe.name == host or recipe.architecture == "i686")
            # bullseye's glibc is older than the toolchains': its roots carry their own.
            self.assertEqual(ir.carries_c_library(recipe), recipe.suite == "bullseye")
        self.assertEqual(host, "forky-x86_64")
        # The debug builds the variants run in: the host's and i686's of forky and bookworm.
        self.assertEqual({n for n, r in recipes.items() if "debug" in r.builds},
                         {"forky-x86_64", "forky-i686", "bookworm-i686"})

    def test_one_roots_digest_does_not_follow_another_roots_lines(self):
        base = "python{X}\n"
        one = self.write("one.txt", "root forky x86_64 release 3.14\nroot forky i686 release 3.14\n" + base)
        two = self.write("two.txt", "root forky x86_64 release 3.14\nroot forky i686 release 3.15\n" + base
                         + "libc6-dbg architecture=i686\n")
        (host_one, i686_one), (host_two, i686_two) = ir.read_recipes(one), ir.read_recipes(two)
        self.assertEqual(ir.this_recipe(host_one), ir.this_recipe(host_two))
        self.assertNotEqual(ir.this_recipe(i686_one), ir.this_recipe(i686_two))


class Emulator(unittest.TestCase):
    """How a root's programs run: natively, or under the architecture's emulator, found by name."""

    def test_native_architectures_need_no_emulator(self):
        for architecture in ("x86_64", "i686"):
            with self.subTest(architecture):
                self.assertEqual(emulator.emulator_command(architecture, "/r"), [])

    def test_which_interpreters_get_a_launcher(self):
        # Every x86-64 one, and the debug builds of a root the host runs natively; an
        # emulated root's interpreters run as they are.
        for architecture, build, expected in (("x86_64", "release", True), ("x86_64", "debug", True),
                                              ("i686", "release", False), ("i686", "debug", True),
                                              ("aarch64", "release", False), ("aarch64", "debug", False)):
            with self.subTest(architecture, build=build):
                self.assertEqual(ir.has_launcher(architecture, build), expected)

    def test_a_missing_emulator_is_named_with_its_package_from_the_set_up_table(self):
        # The emulator is the machine row's; its package is the one tools/setup.sh lists for it.
        with mock.patch.object(emulator.shutil, "which", return_value=None):
            with self.assertRaises(ir.RootError) as caught:
                emulator.emulator_command("aarch64", "/r")
        self.assertIn("qemu-aarch64-static is not installed, so the aarch64 interpreters cannot run: "
                      "apt-get install -y qemu-user-static", str(caught.exception))

    def test_an_emulated_root_runs_under_the_machine_rows_emulator_with_the_root_as_prefix(self):
        # Any program that is there stands in for the emulator; the options are the row's.
        with mock.patch.object(emulator.shutil, "which", return_value=sys.executable):
            command = emulator.emulator_command("aarch64", "/r")
        self.assertEqual(command, [sys.executable, "-cpu", "max,pauth-impdef=on", "-L", "/r"])


class Architecture(Scratch):
    """The ELF machine of a program decides the architecture it is taken for."""

    def program(self, name, elf_class, byte_order, machine):
        header = bytearray(64)
        header[:4] = b"\x7fELF"
        header[4], header[5] = elf_class, byte_order
        header[18:20] = machine.to_bytes(2, "little" if byte_order == 1 else "big")
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(bytes(header))
        return path

    def test_the_machine_names_the_architecture_of_the_tables(self):
        for machine, elf_class, architecture in [(62, 2, "x86_64"), (183, 2, "aarch64"), (3, 1, "i686"),
                                                 (243, 2, "EM_RISCV"), (4660, 2, "e_machine 4660")]:
            with self.subTest(architecture):
                path = self.program("p%d" % machine, elf_class, 1, machine)
                self.assertEqual(ir.program_architecture(path), architecture)

    def test_a_program_of_another_architecture_is_refused_naming_both(self):
        path = self.program("python3.14", 2, 1, 183)
        ir.check_architecture(path, "aarch64")
        for expected in ("x86_64", "i686"):
            with self.subTest(expected):
                with self.assertRaises(ir.RootError) as caught:
                    ir.check_architecture(path, expected)
                self.assertIn("%s is a program for aarch64, not for %s" % (path, expected), str(caught.exception))

    def test_a_file_that_is_no_elf_program_is_refused(self):
        for name, data in [("script", b"#!/bin/sh\nexit 0\n"), ("short", b"\x7fELF\x02"),
                           ("bad_order", b"\x7fELF\x02\x07" + bytes(20))]:
            with self.subTest(name):
                path = os.path.join(self.tmp, name)
                with open(path, "wb") as f:
                    f.write(data)
                with self.assertRaises(ValueError) as caught:
                    ir.program_architecture(path)
                self.assertIn(path, str(caught.exception))


class Archive(Scratch):
    def test_the_release_archive_is_taken_not_security_or_updates(self):
        apt = os.path.join(self.tmp, "apt")
        self.write("apt/sources.list.d/debian.sources", """\
            Types: deb
            # a snapshot of the archive
            URIs: http://security.example/debian-security
            Suites: bookworm-security
            Components: main
            Signed-By: /keys/security.gpg

            Types: deb
            URIs: http://archive.example/debian
            Suites: bookworm bookworm-updates
            Components: main
            Signed-By: /keys/archive.gpg
            """)
        self.write("apt/sources.list.d/other.list.disabled", "deb http://elsewhere.example/ x main\n")
        self.assertEqual(ir.archive_source(apt), ("http://archive.example/debian", "/keys/archive.gpg"))

    def test_one_line_sources_with_their_keyring(self):
        apt = os.path.join(self.tmp, "apt")
        self.write("apt/sources.list", """\
            deb http://archive.example/debian bookworm-updates main
            deb [arch=amd64 signed-by=/keys/k.gpg] http://archive.example/debian bookworm main contrib
            """)
        uri, keyring = ir.archive_source(apt)
        self.assertEqual((uri, keyring), ("http://archive.example/debian", "/keys/k.gpg"))
        self.assertEqual(ir.sources_line(uri, keyring, "forky"),
                         "deb [signed-by=/keys/k.gpg] http://archive.example/debian forky main\n")

    def test_no_release_archive_is_an_error_naming_the_folder(self):
        apt = os.path.join(self.tmp, "apt")
        self.write("apt/sources.list.d/security.sources",
                   "Types: deb\nURIs: http://s.example/\nSuites: bookworm-security\nComponents: main\n")
        with self.assertRaises(ir.RootError) as caught:
            ir.archive_source(apt)
        self.assertIn(apt, str(caught.exception))


class Versions(unittest.TestCase):
    RECIPE = ir.Recipe("forky-x86_64", "forky", "x86_64", "amd64", ("release",), ("3.14",), ("python3.14",))

    def test_major_minor_of_the_suite_interpreter(self):
        for debian, micro in [("3.14.8-1", "3.14.8"), ("1:3.14.8-1+b2", "3.14.8"),
                              ("3.14.0~rc3-1", "3.14.0~rc3")]:
            with self.subTest(debian):
                self.assertEqual(ir.check_interpreter_versions(self.RECIPE, {"python3.14": debian}),
                                 {"3.14": micro})

    def test_another_major_minor_is_refused(self):
        # 3.140 shares the text '3.14' but is another version.
        for debian in ("3.15.0-1", "3.140.1-1", "3.1.4-1"):
            with self.subTest(debian):
                with self.assertRaises(ir.RootError) as caught:
                    ir.check_interpreter_versions(self.RECIPE, {"python3.14": debian})
                self.assertIn("python3.14 is %s, not CPython 3.14" % debian, str(caught.exception))
                self.assertIn("packages.txt", str(caught.exception))

    def test_candidate_versions_from_apt_cache_show(self):
        shown = ("Package: python3.14\nVersion: 3.14.8-1\nDepends: libc6 (>= 2.42)\n\n"
                 "Package: libc6\nVersion: 2.43-7\n\n")
        self.assertEqual(ir.candidate_versions(shown), {"python3.14": "3.14.8-1", "libc6": "2.43-7"})


class Key(unittest.TestCase):
    VERSIONS = {"python3.14": "3.14.8-1", "libc6": "2.43-7", "valgrind": "1:3.27.1-0.2"}

    def test_the_key_follows_every_input_and_nothing_else(self):
        digest = ir.recipe_digest("recipe", "launcher")
        key = ir.root_key(digest, self.VERSIONS)
        self.assertEqual(key, ir.root_key(digest, dict(reversed(list(self.VERSIONS.items())))))
        changed = [ir.root_key(digest, dict(self.VERSIONS, libc6="2.43-8")),
                   ir.root_key(digest, dict(self.VERSIONS, zlib1g="1:1.3")),
                   ir.root_key(ir.recipe_digest("recipe 2", "launcher"), self.VERSIONS),
                   ir.root_key(ir.recipe_digest("recipe", "launcher 2"), self.VERSIONS)]
        self.assertEqual(len(set(changed + [key])), 5)
        self.assertRegex(key, "^[0-9a-f]{16}$")


OURS = ir.recipe_digest("this checkout's recipe", "launcher")


def make_complete_root(path, micro="3.14.8", digest=None, architecture="x86_64"):
    digest = digest or OURS
    os.makedirs(path)
    ir.write_table(path, [ir.Interpreter("3.14", micro, "release", path + "/usr/bin/python3.14",
                                         path + "/usr/bin/python3.14-launcher",
                                         [path + "/usr/include/python3.14", path + "/usr/include"],
                                         ".cpython-314-x86_64-linux-gnu.so",
                                         path + "/usr/lib/x86_64-linux-gnu/libpython3.14.so.1.0",
                                         path + "/usr", architecture, [])])
    with open(os.path.join(path, ir.RECIPE_DIGEST), "w") as f:
        f.write(digest + "\n")
    open(os.path.join(path, ir.COMPLETE), "w").close()


class Roots(Scratch):
    def test_table_round_trip_keeps_the_include_list(self):
        root = os.path.join(self.tmp, "root")
        make_complete_root(root)
        (row,) = ir.read_table(root)
        self.assertEqual(row.include_dirs, [root + "/usr/include/python3.14", root + "/usr/include"])
        self.assertEqual(ir.find([row], "3.14").micro, "3.14.8")
        self.assertRaises(KeyError, ir.find, [row], "3.14", "debug")

    def test_only_a_finished_root_of_this_recipe_is_used(self):
        suite = os.path.join(self.tmp, "forky")
        make_complete_root(os.path.join(suite, "good"))
        make_complete_root(os.path.join(suite, "no_mark"))
        os.remove(os.path.join(suite, "no_mark", ir.COMPLETE))
        make_complete_root(os.path.join(suite, "other_recipe"), digest=ir.recipe_digest("another", "launcher"))
        make_complete_root(os.path.join(suite, "interrupted" + ir.PARTIAL))
        os.makedirs(os.path.join(suite, ".apt"))
        os.symlink("good", os.path.join(suite, ir.CURRENT))
        self.assertEqual([os.path.basename(p) for p in ir.half_made_roots(suite)],
                         ["interrupted.partial", "no_mark"])
        # Another checkout's root stays for the builds that use it.
        self.assertEqual([os.path.basename(p) for p in ir.finished_roots(suite)], ["good", "other_recipe"])
        self.assertEqual(ir.current_root(suite, OURS), (os.path.join(suite, "good"), None))

        # 'current' naming another recipe's root or a half-made one: the newest of ours.
        for target in ("other_recipe", "no_mark", "interrupted.partial"):
            with self.subTest(target):
                os.remove(os.path.join(suite, ir.CURRENT))
                os.symlink(target, os.path.join(suite, ir.CURRENT))
                self.assertEqual(ir.current_root(suite, OURS), (os.path.join(suite, "good"), None))

    def test_without_a_root_of_this_recipe_the_reason_is_given(self):
        suite = os.path.join(self.tmp, "forky")
        root, why = ir.current_root(suite, OURS)
        self.assertIsNone(root)
        self.assertIn("no interpreter root of this checkout's tools/interpreter_root/ has been fetched "
                      "into %s; run %s" % (suite, ir.FETCH_COMMAND), why)

        make_complete_root(os.path.join(suite, "other_recipe"), digest=ir.recipe_digest("another", "launcher"))
        self.assertIsNone(ir.current_root(suite, OURS)[0])

        # A fetch killed during its download: the folder it was filling is named.
        os.makedirs(os.path.join(suite, "0123456789abcdef" + ir.PARTIAL, ".debs"))
        root, why = ir.current_root(suite, OURS)
        self.assertIsNone(root)
        self.assertIn("is at %s" % os.path.join(suite, "0123456789abcdef" + ir.PARTIAL), why)

        make_complete_root(os.path.join(suite, "no_mark"))
        os.remove(os.path.join(suite, "no_mark", ir.COMPLETE))
        os.symlink("no_mark", os.path.join(suite, ir.CURRENT))
        root, why = ir.current_root(suite, OURS)
        self.assertIsNone(root)
        self.assertIn("half-made interpreter root from an earlier run is at %s" % os.path.join(suite, "no_mark"), why)
        self.assertIn(ir.FETCH_COMMAND, why)


# What apt-get update prints when the archive cannot be reached, or its lists not verified.
OFFLINE = ("Err:1 http://archive.example/debian forky InRelease\n"
           "  Temporary failure resolving 'archive.example'\n")
UNVERIFIED = ("Err:1 http://archive.example/debian forky InRelease\n"
              "  The following signatures couldn't be verified because the public key is not available: "
              "NO_PUBKEY 0123456789ABCDEF\n"
              "E: The repository 'http://archive.example/debian forky InRelease' is not signed.\n")


class FetchTool(Scratch):
    """The fetch tool run as the build runs it, with apt-get and apt-cache replaced."""

    def setUp(self):
        super().setUp()
        self.recipe = ir.host_recipe()
        self.suite = ir.root_dir(self.recipe.name, os.path.join(self.tmp, "cache"))
        self.versions = {p: "1.0-1" for p in self.recipe.packages}
        self.versions.update({"python" + v: v + ".1-1" for v in self.recipe.versions})
        self.write("apt/sources.list.d/debian.sources",
                   "Types: deb\nURIs: http://archive.example/debian\nSuites: bookworm\n"
                   "Components: main\nSigned-By: /keys/archive.gpg\n")
        self.write("bin/apt-get", """\
            #!/bin/sh
            for a in "$@"; do
              case "$a" in
                update) if [ -n "$FAKE_UPDATE_FAILS" ]; then cat "$FAKE_UPDATE_FAILS" >&2; exit 100; fi
                        exit 0;;
                download) echo "E: no download expected" >&2; exit 100;;
              esac
            done
            exit 0
            """)
        self.write("bin/apt-cache", "#!/bin/sh\ncat \"$FAKE_SHOW\"\n")
        for tool in ("apt-get", "apt-cache"):
            os.chmod(os.path.join(self.tmp, "bin", tool), 0o755)

    def run_fetch(self, *args, ci=False, offline=False, update_fails=None, leave_out=(), environ=None):
        """Runs the tool; update_fails: what apt-get update prints as it fails (offline: OFFLINE);
        environ: variables to set (the ones the tool reads are unset otherwise)."""
        shown = "".join("Package: %s\nVersion: %s\n\n" % (p, v)
                        for p, v in self.versions.items() if p not in leave_out)
        show = self.write("shown.txt", shown)
        update_fails = OFFLINE if offline else update_fails
        env = {k: v for k, v in os.environ.items()
               if k not in ("CI", "QORVIX_PRESET", "QORVIX_ONLY_TARGETS", "QORVIX_PYTHONS",
                            "QORVIX_REFRESH_INTERPRETERS")}
        env.update(environ or {})
        env.update(PATH=os.path.join(self.tmp, "bin") + os.pathsep + env["PATH"], FAKE_SHOW=show,
                   FAKE_UPDATE_FAILS=self.write("update_fails.txt", update_fails) if update_fails else "")
        if ci:
            env["CI"] = "true"
        # Fetching is of the x86-64 root only: the stand-in apt serves its packages.
        roots = [] if args[:1] == ("where",) else ["--root", self.recipe.name]
        return subprocess.run([sys.executable, FETCH] + list(args) + roots
                              + ["--cache", os.path.join(self.tmp, "cache"),
                                 "--apt-config", os.path.join(self.tmp, "apt")],
                              capture_output=True, text=True, env=env, timeout=60)

    def key(self):
        return ir.root_key(ir.this_recipe(self.recipe), self.versions)

    def where(self, environ=None):
        """{root name: (architecture, table, required, why not)} as the build's configure step reads them."""
        result = self.run_fetch("where", environ=environ)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in result.stdout.splitlines()]
        self.assertEqual([len(r) for r in rows], [5] * len(rows), result.stdout)
        return {r[0]: tuple(r[1:]) for r in rows}

    def test_a_package_gone_from_the_suite(self):
        gone = "python%s-dbg" % self.recipe.versions[-1]
        ci = self.run_fetch(ci=True, leave_out=[gone])
        self.assertEqual(ci.returncode, 1, ci.stderr)
        self.assertIn("error: ", ci.stderr)
        self.assertIn("no longer serves the package %s" % gone, ci.stderr)
        self.assertIn("tools/interpreter_root/packages.txt", ci.stderr)

        # A default build needs every target, so it stops the same way, naming what it wanted.
        default = self.run_fetch(leave_out=[gone])
        self.assertEqual(default.returncode, 1, default.stderr)
        self.assertIn("no longer serves the package %s" % gone, default.stderr)
        self.assertIn("The packages wanted from 'forky' for amd64: " + " ".join(self.recipe.packages), default.stderr)

        # A narrowed one goes on, and its configure step says which wanted targets lack one. In
        # CI it stops when its targets may need the root (QORVIX_PYTHONS narrows no target away);
        # linux-3.12 takes its headers from no root, so even CI goes on without it.
        for narrowed, in_ci in (({"QORVIX_ONLY_TARGETS": "linux-3.12"}, 0), ({"QORVIX_PYTHONS": "/usr/bin/python3"}, 1)):
            with self.subTest(*narrowed):
                result = self.run_fetch(leave_out=[gone], environ=narrowed)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("warning: ", result.stderr)
                self.assertIn("The build is narrowed: the targets that need them are skipped", result.stderr)
                self.assertEqual(self.run_fetch(leave_out=[gone], environ=narrowed, ci=True).returncode, in_ci)
        # The build's discovery reports the same reason.
        architecture, table, required, why = self.where()[self.recipe.name]
        self.assertEqual((architecture, table, required), ("x86_64", "", "1"))
        self.assertIn("no longer serves the package %s" % gone, why)
        self.assertEqual(self.where({"QORVIX_ONLY_TARGETS": "linux-3.12"})[self.recipe.name][2], "0")

    def test_an_unknown_target_id_stops_the_fetch_listing_the_ids(self):
        # tools/build.sh fetches before it configures: the narrowing is refused here first.
        result = self.run_fetch(environ={"QORVIX_ONLY_TARGETS": "linux-3.12 linux-2.7"})
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, "error: the environment variable QORVIX_ONLY_TARGETS names linux-2.7, which is "
                         "no row of %s. The target ids are: %s\n"
                         % (targets.TARGET_TABLE, ", ".join(targets.target_id(t) for t in targets.targets())))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "cache", "qorvix_nelt")), "something was fetched")

    def test_a_narrowed_build_needs_only_the_roots_its_targets_take_headers_from(self):
        # None is fetched here. Each case: the targets wanted, CI or not, and {root: required}
        # for the roots it needs; every other root is not needed, and says so.
        every = {r.name: "1" for r in ir.read_recipes()}
        cases = [
            ("", False, every),
            ("linux-3.12", True, {}),
            ("linux-aarch64-3.12 windows-3.12", True, {}),  # derived headers, the project's own
            ("linux-aarch64-3.13", True, {"forky-aarch64": "1"}),
            ("linux-aarch64-3.13;linux-i686-3.11", False, {"forky-aarch64": "0", "bookworm-i686": "0"}),
            # The host's root may give the interpreter whose headers these take.
            ("windows-3.14 linux-3.13", True, {"forky-x86_64": "1"}),
        ]
        for only, ci, needed in cases:
            with self.subTest(only=only, ci=ci):
                result = self.run_fetch("where", "--only", only, ci=ci)
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = {r[0]: r[1:] for r in (line.split("\t") for line in result.stdout.splitlines())}
                for recipe in ir.read_recipes():
                    _, table, required, why = rows[recipe.name]
                    self.assertEqual(table, "")
                    if recipe.name in needed:
                        self.assertEqual(required, needed[recipe.name])
                        self.assertIn("%s --root %s" % (ir.FETCH_COMMAND, recipe.name), why)
                    else:
                        self.assertEqual((required, why), ("0", "not fetched, and not needed: no target built "
                                                                "takes its headers or interpreter from it"))

    def test_another_major_minor_in_the_suite(self):
        version = self.recipe.versions[0]
        major, minor = version.split(".")
        self.versions["python" + version] = "%s.%d.0-1" % (major, int(minor) + 1)
        result = self.run_fetch(ci=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("python%s is %s, not CPython %s" % (version, self.versions["python" + version], version),
                      result.stderr)

    def test_the_root_for_these_versions_is_reused_without_download(self):
        make_complete_root(os.path.join(self.suite, self.key()), digest=ir.this_recipe(self.recipe))
        result = self.run_fetch("--refresh", ci=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("up to date: %s" % os.path.join(self.suite, self.key()), result.stdout)
        table = os.path.join(self.suite, self.key(), ir.TABLE)
        self.assertEqual(self.where()[self.recipe.name], ("x86_64", table, "1", ""))
        # The other roots, not fetched here, each with the reason.
        for recipe in ir.read_recipes()[1:]:
            architecture, table, _, why = self.where()[recipe.name]
            self.assertEqual((architecture, table), (recipe.architecture, ""))
            self.assertIn("has been fetched into %s" % ir.root_dir(recipe.name, os.path.join(self.tmp, "cache")), why)

        # A new version of any package is a new root: the download is attempted (and fails here).
        self.versions["libc6"] = "1.0-2"
        result = self.run_fetch("--refresh", ci=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("downloading the packages failed", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.suite, self.key())))
        self.assertEqual(ir.half_made_roots(self.suite), [])

    def test_offline_uses_only_a_finished_root(self):
        result = self.run_fetch(ci=True, offline=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Debian's archive cannot be reached (offline?)", result.stderr)
        self.assertIn("Temporary failure resolving", result.stderr)

        half_made = os.path.join(self.suite, "0123456789abcdef" + ir.PARTIAL)
        make_complete_root(half_made, digest=ir.this_recipe(self.recipe))
        result = self.run_fetch(ci=True, offline=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("half-made interpreter root from an earlier run is at %s" % half_made, result.stdout)
        self.assertFalse(os.path.exists(half_made))

        # Another checkout's root, even if current, is not this one's.
        make_complete_root(os.path.join(self.suite, "00000000000000aa"),
                           digest=ir.recipe_digest("another recipe", "launcher"))
        os.symlink("00000000000000aa", os.path.join(self.suite, ir.CURRENT))
        self.assertEqual(self.run_fetch(ci=True, offline=True).returncode, 1)

        finished = os.path.join(self.suite, "fedcba9876543210")
        make_complete_root(finished, digest=ir.this_recipe(self.recipe))
        result = self.run_fetch("--refresh", ci=True, offline=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("using the root fetched before: %s" % finished, result.stdout)

    def test_a_finished_root_is_used_without_asking_the_archive(self):
        finished = os.path.join(self.suite, "fedcba9876543210")
        make_complete_root(finished, digest=ir.this_recipe(self.recipe))
        # The stand-in apt-get fails every update: a run that asks the archive would say so.
        for label, args, env in (("as it is", [], {}), ("refresh asked", ["--refresh"], {}),
                                 ("refresh asked by the environment", [], {"QORVIX_REFRESH_INTERPRETERS": "1"})):
            with self.subTest(label):
                result = self.run_fetch(*args, ci=True, offline=True, environ=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                asked = "cannot read or verify the package lists" in result.stdout
                self.assertEqual(asked, bool(args or env), result.stdout)
                self.assertIn(finished, result.stdout)

    def test_a_root_of_another_architecture_is_refused_naming_both(self):
        wrong = os.path.join(self.suite, "fedcba9876543210")
        make_complete_root(wrong, digest=ir.this_recipe(self.recipe), architecture="aarch64")
        _, table, _, why = self.where()[self.recipe.name]
        self.assertEqual(table, "")
        self.assertIn("python3.14 is an interpreter for aarch64, not for x86_64", why)
        result = self.run_fetch(ci=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is an interpreter for aarch64, not for x86_64", result.stderr)

    def test_lists_that_do_not_verify_are_refused(self):
        result = self.run_fetch(ci=True, update_fails=UNVERIFIED)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read or verify the package lists", result.stderr)
        self.assertNotIn("cannot be reached", result.stderr)
        self.assertIn("NO_PUBKEY 0123456789ABCDEF", result.stderr)
        self.assertIn("a keyring that verifies the suite in Signed-By", result.stderr)
        self.assertEqual(ir.finished_roots(self.suite), [])

    def test_a_current_root_left_half_made_is_refused(self):
        broken = os.path.join(self.suite, "fedcba9876543210")
        make_complete_root(broken, digest=ir.this_recipe(self.recipe))
        os.remove(os.path.join(broken, ir.COMPLETE))
        os.symlink("fedcba9876543210", os.path.join(self.suite, ir.CURRENT))
        _, table, _, why = self.where()[self.recipe.name]
        self.assertEqual(table, "")
        self.assertIn("half-made interpreter root from an earlier run is at %s" % broken, why)
        result = self.run_fetch(offline=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Temporary failure resolving", result.stderr)
        self.assertFalse(os.path.exists(broken))


if __name__ == "__main__":
    unittest.main()
