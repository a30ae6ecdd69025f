"""One build at a time over one set of output folders.

The first step of every build (cmake/build_lock.cmake) records in a lock file the build
tool process that runs it (ninja or the outermost make), with that process's start time.
A second build finds the lock held while that process lives, says so, and waits for it to
end; a build started inside the one that holds the lock (it could never end) stops, saying
why. A process that has ended holds nothing, so a build that was killed leaves no stale
lock behind. The file itself is only read and written under an flock of it.

    python3 -m qorvix_tools.packaging.build_lock --lock-file FILE --build-tool PROGRAM

Linux only (it reads /proc); standard library only.
"""

import argparse
import fcntl
import os
import sys
import time
from collections import namedtuple

# A process, told apart from a later one of the same number by its start time (clock ticks
# after boot, field 22 of /proc/<pid>/stat).
Holder = namedtuple("Holder", "pid start_time")
# The processes that may stand between the build tool and this step: the shell it runs each
# command in, and a make's shell between a make and its sub-make.
SHELLS = ("sh", "bash", "dash")
POLL_SECONDS = 0.5


class NestedBuild(Exception):
    """The lock is held by a build this step runs inside of; the message says so."""


def _stat_fields(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    # The command name, in parentheses, may hold blanks and parentheses itself.
    return text[text.rindex(")") + 2:].split()


def parent_of(pid):
    return int(_stat_fields(pid)[1])


def start_time_of(pid):
    """The start time of the process pid, or None when there is no such process."""
    try:
        return int(_stat_fields(pid)[19])
    except (OSError, ValueError, IndexError):
        return None


def _program_of(pid):
    try:
        return os.path.realpath("/proc/%d/exe" % pid)
    except OSError:
        return ""


def holder_of(pid):
    return Holder(pid, start_time_of(pid))


def alive(holder):
    return holder is not None and start_time_of(holder.pid) == holder.start_time


def ancestors(pid):
    """The processes above pid, nearest first."""
    found = []
    while pid > 1:
        try:
            pid = parent_of(pid)
        except (OSError, ValueError, IndexError):
            break
        found.append(pid)
    return found


def build_holder(build_tool, pid=None):
    """The process that runs this build: of the build tool's processes above pid (this one)
    with only shells between them, the outermost; the nearest process that is no shell when
    the build tool is not above it (the step run by hand)."""
    wanted = os.path.realpath(build_tool)
    outermost = None
    for above in ancestors(os.getpid() if pid is None else pid):
        program = _program_of(above)
        if program == wanted:
            outermost = above
        elif os.path.basename(program) not in SHELLS:
            break
    if outermost is None:
        outermost = next((p for p in ancestors(os.getpid() if pid is None else pid)
                          if os.path.basename(_program_of(p)) not in SHELLS), os.getppid())
    return holder_of(outermost)


def _recorded(text):
    try:
        pid, start_time = text.split()[:2]
        return Holder(int(pid), int(start_time))
    except ValueError:
        return None


def describe(holder):
    try:
        with open("/proc/%d/cmdline" % holder.pid, "rb") as f:
            command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        command = "?"
    return "process %d (%s)" % (holder.pid, command)


def try_take(lock_file, me, own_ancestors=()):
    """Records me as the holder unless a living other process holds the lock; returns the
    holder found (me when taken). NestedBuild when the holder is one of own_ancestors."""
    os.makedirs(os.path.dirname(os.path.abspath(lock_file)), exist_ok=True)
    with open(lock_file, "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.seek(0)
        held = _recorded(f.read())
        if held is not None and held != me and alive(held):
            if held.pid in own_ancestors:
                raise NestedBuild("this build runs inside another build of the same outputs, %s, which holds "
                                  "their lock (%s) and cannot end before this one: run it after that build"
                                  % (describe(held), lock_file))
            return held
        f.seek(0)
        f.truncate()
        f.write("%d %d\n" % me)
        f.flush()
        return me


def take(lock_file, me, own_ancestors=(), on_busy=None, poll=POLL_SECONDS):
    """Waits until the lock is free, then records me as its holder. on_busy(holder) is called
    each time another living process is found holding it, before waiting."""
    while True:
        held = try_take(lock_file, me, own_ancestors)
        if held == me:
            return
        if on_busy is not None:
            on_busy(held)
        time.sleep(poll)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lock-file", required=True)
    parser.add_argument("--build-tool", required=True, help="the program that runs the build (ninja, make)")
    args = parser.parse_args(argv)
    me = build_holder(args.build_tool)
    told = []

    def waiting(holder):
        if holder not in told:
            told.append(holder)
            print("build lock: another build of these outputs is running, %s; this one waits for it to end (%s)"
                  % (describe(holder), args.lock_file), flush=True)

    try:
        take(args.lock_file, me, ancestors(os.getpid()), waiting)
    except NestedBuild as e:
        print("build lock: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("build lock: %s: %s" % (args.lock_file, e), file=sys.stderr)
        return 1
    if told:
        print("build lock: that build has ended; this one goes on", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
