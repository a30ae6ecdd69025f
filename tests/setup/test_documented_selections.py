"""Every ctest selection the README and docs/ show (`ctest --preset default -R ...`, `-L ...`,
`bash tools/test.sh -R ...`) still selects tests when run as written from the root, so a
renamed test or label cannot leave a documented command that runs nothing."""

import glob
import os
import re
import shlex
import subprocess
import unittest

from qorvix_harness import build
from test_presets import this_preset

# Inline code spans that are a ctest command line, or the test script's selection.
COMMAND = re.compile(r"`((?:ctest|bash tools/test\.sh) [^`]*)`")


def documented_selections():
    """(file, argument list for ctest) of every selection shown, without the preset."""
    found = []
    root = build.source_dir()
    for path in [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for command in COMMAND.findall(text):
            words = shlex.split(command)
            words = words[1:] if words[0] == "ctest" else words[2:]
            if "--preset" in words:
                at = words.index("--preset")
                del words[at:at + 2]
            if any(w in ("-R", "-L", "-E", "-LE") for w in words):
                found.append((os.path.relpath(path, root), words))
    return found


class DocumentedSelections(unittest.TestCase):
    def test_each_selects_tests(self):
        selections = documented_selections()
        self.assertTrue(selections, "no ctest selection found in the README")
        for where, words in selections:
            with self.subTest(where=where, selection=" ".join(words)):
                result = subprocess.run(["ctest", "--preset", this_preset(), "-N", *words], cwd=build.source_dir(),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
                self.assertEqual(result.returncode, 0, result.stdout[-2000:])
                count = int(re.search(r"Total Tests: (\d+)", result.stdout).group(1))
                self.assertGreater(count, 0, "selects no test")


if __name__ == "__main__":
    unittest.main()
