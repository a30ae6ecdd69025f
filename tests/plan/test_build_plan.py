"""The plan this build's configure step wrote (qorvix_plan.json): it chose the interpreters
the build uses, plans exactly the targets the build defines, and gives each target a test
interpreter of its own architecture and version, or none."""

import os
import unittest

from qorvix_harness import build
from qorvix_tools.plan import records
from qorvix_tools.tables import targets


def the_plan():
    return records.load(os.path.join(build.binary_dir(), records.PLAN_FILE))


class BuildPlan(unittest.TestCase):
    def test_every_row_has_a_record_and_the_built_ones_are_the_deliverables(self):
        plan = the_plan()
        self.assertEqual(list(plan.targets), [targets.target_id(t) for t in targets.targets()])
        built = sorted(i for i, t in plan.targets.items() if t.status.state == records.BUILT)
        self.assertEqual(built, sorted(build.description()["deliverables"]))
        for target_id, t in plan.targets.items():
            with self.subTest(target_id):
                if t.status.state != records.BUILT:
                    self.assertTrue(t.status.reason, t.status)

    def test_the_interpreter_of_each_version_is_the_one_the_build_uses(self):
        plan = the_plan()
        for version, used in build.description()["interpreters"].items():
            with self.subTest(version):
                choice = plan.choices[version]
                chosen = records.interpreter(plan, choice.interpreter)
                self.assertEqual((chosen.executable, chosen.launcher, chosen.include_dirs, chosen.suffix),
                                 (used["executable"], used["launcher"], used["include_dirs"], used["ext_suffix"]))
                self.assertEqual(choice.found_by, used["found_by"])
                first_other = records.interpreter(plan, choice.others[0]).executable if choice.others else None
                self.assertEqual(first_other, used["same_minor"])

    def test_each_target_is_tested_by_an_interpreter_of_its_own_architecture(self):
        plan = the_plan()
        for target_id, t in plan.targets.items():
            if t.test_interpreter is None:
                continue
            with self.subTest(target_id):
                i = records.interpreter(plan, t.test_interpreter)
                self.assertEqual((i.architecture, i.version, i.suffix, i.build),
                                 (t.architecture, t.version, t.suffix, "release"))

    def test_the_headers_are_those_the_build_compiles_against(self):
        plan = the_plan()
        for target_id, built in build.description()["deliverables"].items():
            with self.subTest(target_id):
                self.assertEqual(records.target(plan, target_id).headers["include_dirs"][0], built["include"])


if __name__ == "__main__":
    unittest.main()
