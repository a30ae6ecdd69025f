"""Every ctest selection the README and docs/ show (`ctest --preset default -R ...`, `-L ...`,
`bash tools/test.sh -R ...`) still selects tests when run as written from the root, so a
renamed test or label cannot leave a documented command that runs nothing."""

import glob
import os
import re
import shlex
import subprocess
import unittest

from qorvix_harness import build, testing
from test_presets import this_preset

# Inline code spans that are a ctest command line, or the test script's selection.
COMMAND = re.compile(r"`((?:ctest|bash tools/test\.sh) [^`]*)`")
# A version named in a selection as the tests' names spell it (`\.py312\.`).
NAMED_VERSION = re.compile(r"py(\d)(\d+)")


def unbuilt_versions(words):
    """The interpreter versions a selection names that this build has no target for."""
    built = {d.version for d in build.deliverables()}
    named = {"%s.%s" % m for m in NAMED_VERSION.findall(" ".join(words))}
    return sorted(named - built, key=lambda v: tuple(map(int, v.split("."))))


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
                unbuilt = unbuilt_versions(words)
                if unbuilt:
                    testing.missing("no CPython %s target was built, which %s selects by name"
                                    % (", ".join(unbuilt), " ".join(words)))
                result = subprocess.run(["ctest", "--preset", this_preset(), "-N", *words], cwd=build.source_dir(),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
                self.assertEqual(result.returncode, 0, result.stdout[-2000:])
                count = int(re.search(r"Total Tests: (\d+)", result.stdout).group(1))
                self.assertGreater(count, 0, "selects no test")

    def test_a_version_without_a_target_is_told_apart(self):
        built = build.deliverables()[0].version
        spelled = "py" + built.replace(".", "")
        self.assertEqual(unbuilt_versions(["-R", r"\.%s\." % spelled]), [])
        self.assertEqual(unbuilt_versions(["-R", r"\.(%s|py299)\." % spelled]), ["2.99"])


if __name__ == "__main__":
    testing.main()
