"""Wine for the Windows load tests: one headless prefix in the build tree for the whole
run, and no Wine process left behind.

    python3 -m qorvix_harness.wine boot|stop
"""

import hashlib
import os
import subprocess
import sys

from . import build, foreign


def installation_key(folder):
    """A short key of the Wine programs in folder (the real wineserver's): their names and
    times. A prefix made before Wine's 32-bit half was installed cannot be used by its
    loader ("could not load kernel32.dll"), and wineboot does not fill an existing prefix
    again, so each installation gets a prefix of its own."""
    entries = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            entries.append("%s %d" % (name, os.stat(path).st_mtime_ns))
    return hashlib.sha256("\n".join(entries).encode()).hexdigest()[:12]


def prefix():
    server = os.path.realpath(build.tool("wineserver"))
    return os.path.join(build.binary_dir(), "wineprefix-" + installation_key(os.path.dirname(server)))


def environment():
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix(), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY="", WAYLAND_DISPLAY="")
    return env


def run(args, timeout=120):
    # Wine writes paths in a Windows code page, not UTF-8: a checkout under a folder with a
    # non-ASCII name must not make the output unreadable, so undecodable bytes are replaced.
    return foreign.run([build.tool("wine")], args[0], args[1:], env=environment(), timeout=timeout)


def start_persistent_server():
    # A wineserver that lingers only a few seconds after its last client can be going away
    # just as the next test connects ("recvmsg: Connection reset by peer"), so this prefix's
    # server stays up until the run stops it. It puts itself in the background; it is kept off
    # our pipes, which a daemon would hold open and keep CTest waiting for this step.
    env = environment()
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    subprocess.run([build.tool("wineserver"), "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                   timeout=60)


def boot():
    start_persistent_server()
    # The prefix's services that wineboot starts live as long as that server, so they must
    # not hold this step's output open either: it goes to a file, shown if the boot fails.
    log_path = os.path.join(environment()["WINEPREFIX"], "boot.log")
    with open(log_path, "wb") as log:
        # wineboot only fills the prefix the first time.
        result = subprocess.run([build.tool("wine"), "wineboot", "--init"], env=environment(),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                timeout=300).returncode
    if result != 0:
        with open(log_path, "rb") as log:
            sys.stderr.write(log.read().decode("utf-8", "replace"))
    return result


def stop():
    # Ends this prefix's server and waits for it to go away; -k fails when none runs.
    subprocess.run([build.tool("wineserver"), "-k"], env=environment(), timeout=60)
    return subprocess.run([build.tool("wineserver"), "-w"], env=environment(), timeout=300).returncode


def main(argv):
    if argv == ["boot"]:
        return boot()
    if argv == ["stop"]:
        return stop()
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
