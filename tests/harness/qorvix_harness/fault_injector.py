"""The one client of the fault injector (libqorvix_fault.so, built from ../fault_injector).

Parent side: environment() preloads the injector into a child, optionally armed from the
environment. Child side: Injector arms faults and reads per-function call counts of the
module's own calls through ctypes.

A fault is [function, nth, times]: fail the nth call the module makes to the function,
and the times-1 calls after it (-1: every call from then on).
"""

import ctypes
import os
import subprocess
import sys

from . import build

PRELOAD = "LD_PRELOAD"
LIBRARY_PATH = "LD_LIBRARY_PATH"
ARMING_VARIABLE = "QORVIX_FAULT"
# The message of the RuntimeError the injector raises for a failed call.
MESSAGE_PREFIX = "injected fault in "


def path():
    """The injector of the running interpreter's architecture."""
    found = build.fault_injector()
    if not found:
        raise RuntimeError("the build has no fault injector for %s" % build.RUNNING_ARCHITECTURE)
    return found


def arming_text(faults):
    """The QORVIX_FAULT text that arms these faults at load ("Name:nth:times,...")."""
    return ",".join("%s:%d:%d" % (function, nth, times) for function, nth, times in faults)


# Whether a process of this interpreter maps a libpython: only then do its calls into the C
# API go through the dynamic linker, where a preloaded library can take them over.
_MAPS_LIBPYTHON = "import sys; print(any('/libpython' in line for line in open('/proc/self/maps')))"
_interposable = {}


def c_api_in_shared_library(python=None):
    """True when the interpreter (this one by default) takes its C API from a shared
    libpython; False when its executable holds it (Debian's /usr/bin/python3.X)."""
    python = python or sys.executable
    if python not in _interposable:
        if python == sys.executable:
            with open("/proc/self/maps") as maps:
                _interposable[python] = any("/libpython" in line for line in maps)
        else:
            out = subprocess.run([python, "-S", "-c", _MAPS_LIBPYTHON], stdout=subprocess.PIPE,
                                 universal_newlines=True, check=True).stdout
            _interposable[python] = out.strip() == "True"
    return _interposable[python]


def environment(armed="", python=None, injector=None):
    """Variables that preload the injector (the build's by default) into a child of
    python (this interpreter by default); armed: a QORVIX_FAULT text (see arming_text) for
    faults to arm at load, or "" for none. Skips the running test as missing when that
    interpreter's C API cannot be taken over.

    The injector is preloaded by its file name and found through LD_LIBRARY_PATH: the
    loader splits LD_PRELOAD at blanks, so a folder with a space would break a full path."""
    if not c_api_in_shared_library(python):
        # Imported here: the children that load the injector need none of the test runner.
        from . import testing
        testing.missing("%s holds the C API in its executable, where a preloaded fault injector cannot "
                        "take calls over; fault injection needs an interpreter with a shared libpython "
                        "(e.g. pyenv's)" % (python or sys.executable))
    folder, name = os.path.split(injector or path())
    inherited = os.environ.get(LIBRARY_PATH)
    return {PRELOAD: name, LIBRARY_PATH: folder + (os.pathsep + inherited if inherited else ""),
            ARMING_VARIABLE: armed}


def preloaded(name):
    """Whether a library of this file name is mapped into this process."""
    with open("/proc/self/maps") as f:
        return any(line.rstrip("\n").endswith("/" + name) for line in f)


class Injector:
    """The injector as loaded into this process (which must have preloaded it)."""

    def __init__(self, library=None):
        # A wrapper such as valgrind puts preloads of its own before the injector.
        entries = os.environ.get(PRELOAD, "").replace(":", " ").split()
        library = library or (entries[-1] if entries else path())
        if not preloaded(os.path.basename(library)):
            # Loading it now would arm a library whose wrappers nothing calls.
            raise RuntimeError("the fault injector %s was not preloaded (%s=%r, %s=%r); the loader's "
                               "message, if it gave one, is on standard error"
                               % (library, PRELOAD, os.environ.get(PRELOAD), LIBRARY_PATH,
                                  os.environ.get(LIBRARY_PATH)))
        # Called with the interpreter's lock held: the injector takes references to the
        # exceptions it hands back, which a debug interpreter counts per thread state.
        self.lib = lib = ctypes.PyDLL(library)
        lib.qorvix_fault_arm.argtypes = [ctypes.c_char_p, ctypes.c_long, ctypes.c_long]
        lib.qorvix_fault_arm.restype = ctypes.c_int
        lib.qorvix_fault_calls.argtypes = [ctypes.c_char_p]
        lib.qorvix_fault_calls.restype = ctypes.c_long
        lib.qorvix_fault_injected.argtypes = [ctypes.c_char_p]
        lib.qorvix_fault_injected.restype = ctypes.c_long
        lib.qorvix_fault_exception.argtypes = [ctypes.c_char_p]
        lib.qorvix_fault_exception.restype = ctypes.py_object

    def arm(self, name, nth, times):
        if self.lib.qorvix_fault_arm(name.encode(), nth, times) != 0:
            raise ValueError("the injector cannot fail %s" % name)

    def arm_all(self, faults):
        for name, nth, times in faults:
            self.arm(name, nth, times)

    def disarm(self):
        self.lib.qorvix_fault_disarm()

    def calls(self, name):
        n = self.lib.qorvix_fault_calls(name.encode())
        if n < 0:
            raise ValueError("the injector does not wrap %s" % name)
        return n

    def exception_of(self, name):
        return self.lib.qorvix_fault_exception(name.encode())

    def is_injected(self, exc):
        """Whether exc is the very object the injector raised for the function its
        message names."""
        text = str(exc)
        if not (isinstance(exc, RuntimeError) and text.startswith(MESSAGE_PREFIX)):
            return False
        return exc is self.exception_of(text[len(MESSAGE_PREFIX):])
