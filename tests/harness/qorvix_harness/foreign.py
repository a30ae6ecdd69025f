"""Running a program built for another machine: through the emulator prefix the build names
for its architecture (the command CTest puts before such a program as
CMAKE_CROSSCOMPILING_EMULATOR, e.g. qemu-aarch64-static with its options), or directly
when the prefix is empty, as for the build machine's own architecture. Wine is such a
prefix for the Windows programs (wine.py)."""

import subprocess


def cmake_list(text):
    """The items of a CMake list as given on a test's command line ("a;b;c"); [] for ""."""
    return [item for item in text.split(";") if item] if text else []


def command(emulator, program, args=()):
    """The command line that runs program with args through the emulator prefix (a list)."""
    return list(emulator) + [program] + list(args)


def run(emulator, program, args=(), env=None, timeout=120):
    """Runs the program through the emulator prefix and returns the finished process, its
    output and error output as text (undecodable bytes replaced)."""
    return subprocess.run(command(emulator, program, args), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, encoding="utf-8", errors="replace",
                          timeout=timeout)
