"""The README's sample of the inspection tool's output, made from a real run.

    python3 tools/dev/readme_sample.py --check [--readme PATH]   exit 1, showing the difference,
                                                                 when the sample is not what
                                                                 the command prints now
    python3 tools/dev/readme_sample.py --write [--readme PATH]   writes what it prints into it

The sample is the README's code block whose first line is "$ " and the command, run from the
checkout's root; the one line that differs between builds, the build ID's value, stands as
BUILD_ID_SHOWN in the README.
"""

import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys

# The tools' package sits one folder up, beside tools/dev/.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qorvix_tools import paths  # noqa: E402 (the package's folder is added above)

README = os.path.join(paths.ROOT, "README.md")
COMMAND = "$ /usr/bin/python3 tools/inspect_deliverable.py "
BUILD_ID_SHOWN = "<the 40 hex digits of the library's build ID>"
_BUILD_ID = re.compile(r"^(  build ID: +)[0-9a-f]{40}$", re.M)


class NoSample(Exception):
    """The README has no block starting with the command."""


def sample(text):
    """(start, end, command line) of the sample's lines in the README's text: text[start:end]
    is the output shown under the command."""
    at = text.find("\n" + COMMAND)
    if at < 0:
        raise NoSample("no code block starting with %r" % COMMAND)
    line_end = text.index("\n", at + 1)
    end = text.find("\n```", line_end)
    if end < 0:
        raise NoSample("the block of %r is not closed" % COMMAND)
    return line_end + 1, end + 1, text[at + 3:line_end]


def printed(command):
    """What the command prints from the checkout's root, the build ID as the README shows it."""
    result = subprocess.run(shlex.split(command), cwd=paths.ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True)
    if result.returncode != 0:
        raise NoSample("%s exits %d:\n%s" % (command, result.returncode, result.stdout))
    return _BUILD_ID.sub(lambda m: m.group(1) + BUILD_ID_SHOWN, result.stdout)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--write", action="store_true")
    parser.add_argument("--readme", default=README)
    args = parser.parse_args(argv)
    with open(args.readme, encoding="utf-8") as f:
        text = f.read()
    try:
        start, end, command = sample(text)
        now = printed(command)
    except NoSample as e:
        print("readme_sample: %s: %s" % (args.readme, e), file=sys.stderr)
        return 2
    if text[start:end] == now:
        return 0
    if args.write:
        with open(args.readme, "w", encoding="utf-8") as f:
            f.write(text[:start] + now + text[end:])
        print("readme_sample: wrote the output of %s into %s" % (command, args.readme))
        return 0
    sys.stdout.writelines(difflib.unified_diff(text[start:end].splitlines(True), now.splitlines(True),
                                               "%s (the sample)" % args.readme, command + " (now)"))
    print("readme_sample: the sample differs from what the command prints now; "
          "python3 tools/dev/readme_sample.py --write updates it", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
