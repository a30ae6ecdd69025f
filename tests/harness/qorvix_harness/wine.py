"""Wine for the Windows load tests: one headless prefix in the build tree for the whole
run, and no Wine process left behind.

    python3 -m qorvix_harness.wine boot|stop
"""

import os
import subprocess
import sys

from . import build


def environment():
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.join(build.binary_dir(), "wineprefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="", WAYLAND_DISPLAY="")
    return env


def run(args, timeout=120):
    # Wine writes paths in a Windows code page, not UTF-8: a checkout under a folder with a
    # non-ASCII name must not make the output unreadable, so undecodable bytes are replaced.
    return subprocess.run([build.tool("wine")] + list(args), env=environment(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, encoding="utf-8", errors="replace", timeout=timeout)


def main(argv):
    if argv == ["boot"]:
        # wineboot only fills the prefix the first time.
        command = [build.tool("wine"), "wineboot", "--init"]
    elif argv == ["stop"]:
        # Waits for this prefix's wineserver to go away.
        command = [build.tool("wineserver"), "-w"]
    else:
        sys.stderr.write(__doc__)
        return 2
    return subprocess.run(command, env=environment(), timeout=300).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
