"""The plan this build's configure step wrote (qorvix_plan.json): it plans exactly the
deliverables the build defines, each interpreter it chose runs as the version and
architecture it is recorded as, each target's test interpreter is one of its own
architecture and version, or none, and each debug interpreter's variant is a library of its
architecture and suffix."""

import subprocess
import unittest

from qorvix_harness import build
from qorvix_tools.plan import records
from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import targets

# Run by an interpreter of the plan: what it says it is.
ASK = "import sys, sysconfig; print('%d.%d' % sys.version_info[:2], sysconfig.get_config_var('EXT_SUFFIX'))"


class BuildPlan(unittest.TestCase):
    def test_every_row_has_a_record_and_the_built_ones_are_those_the_build_defines(self):
        plan = build.plan()
        self.assertEqual(list(plan.targets), [targets.target_id(t) for t in targets.targets()])
        built = sorted(i for i, t in plan.targets.items() if t.status.state == records.BUILT)
        self.assertEqual(built, sorted(build.outputs()["deliverables"]))
        for target_id, t in plan.targets.items():
            with self.subTest(target_id):
                if t.status.state != records.BUILT:
                    self.assertTrue(t.status.reason, t.status)

    def test_each_chosen_interpreter_is_what_its_record_says(self):
        plan = build.plan()
        for version, choice in plan.choices.items():
            if choice.interpreter is None:
                continue
            with self.subTest(version):
                i = records.interpreter(plan, choice.interpreter)
                said = subprocess.run([i.executable, "-S", "-c", ASK], stdout=subprocess.PIPE, universal_newlines=True,
                                      check=True).stdout.split()
                self.assertEqual(said, [version, i.suffix])
                self.assertEqual(i.suffix, targets.target("linux", version).suffix)

    def test_each_target_is_tested_by_an_interpreter_of_its_own_architecture(self):
        plan = build.plan()
        for target_id, t in plan.targets.items():
            if t.test_interpreter is None:
                continue
            with self.subTest(target_id):
                i = records.interpreter(plan, t.test_interpreter)
                self.assertEqual((i.architecture, i.version, i.suffix, i.build),
                                 (t.architecture, t.version, t.suffix, "release"))

    def test_each_debug_variant_is_built_for_its_interpreters_architecture_and_abi(self):
        # The variant of a debug interpreter is a library of that interpreter's architecture,
        # named with its debug suffix, built for a target of the same version and architecture.
        plan = build.plan()
        made = build.debug_variants()
        self.assertEqual(sorted(made), sorted(plan.debug_interpreters))
        for interpreter_id, variant in plan.debug_interpreters.items():
            with self.subTest(interpreter_id):
                i = records.interpreter(plan, interpreter_id)
                t = records.target(plan, variant.target)
                self.assertEqual((i.build, i.architecture, i.suffix), ("debug", variant.architecture, variant.suffix))
                self.assertEqual((t.architecture, t.version, t.status.state),
                                 (variant.architecture, i.version, records.BUILT))
                path = made[interpreter_id].path
                self.assertTrue(path.endswith(i.suffix), path)
                self.assertEqual(ir.program_architecture(path), variant.architecture)


if __name__ == "__main__":
    unittest.main()
