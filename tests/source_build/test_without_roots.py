"""A source build of this machine's own target fetches nothing and reads no interpreter root:
with an empty cache folder, and in CI, where a root a build needs is an error, the backend
hands over the same wheel as the full build's, and the cache stays empty."""

import os
import shutil
import tempfile
import unittest

import build_fixtures as fx
from qorvix_harness import build, testing
from qorvix_tools.tables import targets

HOOK = "import sys; import qorvix_build_backend as backend; print(backend.build_wheel(sys.argv[1]))"


class WithoutRoots(unittest.TestCase):
    def test_a_build_of_its_own_target_needs_no_root(self):
        # An interpreter of this machine that no root holds (one that is in a root needs it).
        plan = build.plan()
        own = [t for t in build.deliverables("linux") if build.interpreter(t.test_interpreter).kind != "root"]
        if not own:
            testing.missing("every x86-64 interpreter found is an interpreter root's")
        t = own[-1]
        python = build.interpreter(t.test_interpreter).executable
        folder = tempfile.mkdtemp(prefix="qorvix-no-roots-")
        self.addCleanup(shutil.rmtree, folder)
        cache, wheels = os.path.join(folder, "cache"), os.path.join(folder, "wheels")
        os.makedirs(cache)
        environ = {k: v for k, v in os.environ.items() if k not in ("CC", "CXX", "QORVIX_PRESET")}
        environ.update(XDG_CACHE_HOME=cache, CI="true")
        result = fx.run(python, "-c", HOOK, wheels, cwd=fx.ROOT, env=environ)
        self.assertEqual(result.returncode, 0, result.stdout[-4000:])
        name = result.stdout.strip().splitlines()[-1]
        self.assertEqual(name, os.path.basename(t.wheel))
        self.assertEqual(fx.read(os.path.join(wheels, name)), fx.read(t.wheel))
        self.assertEqual(os.listdir(cache), [], "the build wrote into the cache of roots")
        self.assertIn("not needed: no target built takes its headers or interpreter from it", result.stdout)
        self.assertNotIn(plan.roots[targets.HOST_ARCHITECTURE]["path"] or "no root in this plan", result.stdout)


if __name__ == "__main__":
    testing.main()
