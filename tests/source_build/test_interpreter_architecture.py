"""A build folder of this machine's target of a version, fed the interpreter of that version
of another architecture (QORVIX_PYTHONS), stops its configure step naming both
architectures."""

import os
import shutil
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import build, testing
from qorvix_tools.tables import targets


def foreign_interpreters():
    """[(architecture, version, executable)] of every fetched interpreter of another
    architecture whose version this machine has a target of."""
    found = []
    host_versions = {t.version for t in targets.native_targets("linux")}
    for architecture in sorted({t.architecture for t in targets.targets("linux")} - {targets.HOST_ARCHITECTURE}):
        for version in sorted(host_versions, key=targets.version_key):
            planned = build.plan().targets.get("linux-%s-%s" % (architecture, version))
            if planned and planned.test_interpreter:
                found.append((architecture, version, build.interpreter(planned.test_interpreter).executable))
    return found


class InterpreterArchitecture(unittest.TestCase):
    def configure(self, target_id, version, python):
        folder = tempfile.mkdtemp(prefix="qorvix-architecture-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        environ = {k: v for k, v in os.environ.items() if k not in ("QORVIX_PYTHONS", "QORVIX_ONLY_TARGETS")}
        result = fx.run(testing.setting("cmake"), "-S", fx.ROOT, "-B", os.path.join(folder, "build"),
                        "-DBUILD_TESTING=OFF", "-DQORVIX_ONLY_TARGETS=" + target_id,
                        "-DQORVIX_PYTHONS=%s=%s" % (version, python),
                        "-DQORVIX_OUTPUT_ROOT=" + os.path.join(folder, "out"), env=environ)
        return result.returncode, " ".join(result.stdout.split())

    def test_an_interpreter_of_another_architecture_is_refused_naming_both(self):
        cases = foreign_interpreters()
        if not cases:
            testing.missing("no interpreter of another architecture is fetched "
                            "(/usr/bin/python3 tools/fetch_interpreter_root.py)")
        for architecture, version, python in cases:
            t = targets.target("linux", version, architecture)
            own = targets.target("linux", version)
            with self.subTest(architecture=architecture, version=version):
                status, output = self.configure(targets.target_id(own), version, python)
                self.assertNotEqual(status, 0, output[-3000:])
                self.assertIn("CPython %s at %s uses the extension suffix '%s' (%s), but the target table says '%s' "
                              "for %s (%s)" % (version, python, t.suffix, architecture, own.suffix,
                                               targets.target_id(own), targets.HOST_ARCHITECTURE), output)
                self.assertNotIn("Generating done", output)


if __name__ == "__main__":
    testing.main()
