"""The one client of the fault injector (libqorvix_fault.so, built from ../fault_injector).

Parent side: environment() preloads the injector into a child, optionally armed from the
environment. Child side: Injector arms faults and reads per-function call counts of the
module's own calls through ctypes.

A fault is [function, nth, times]: fail the nth call the module makes to the function,
and the times-1 calls after it (-1: every call from then on).
"""

import ctypes
import os

from . import build

PRELOAD = "LD_PRELOAD"
ARMING_VARIABLE = "QORVIX_FAULT"
# The message of the RuntimeError the injector raises for a failed call.
MESSAGE_PREFIX = "injected fault in "


def path():
    found = build.tool("fault_injector")
    if not found:
        raise RuntimeError("the build has no fault injector")
    return found


def arming_text(faults):
    """The QORVIX_FAULT text that arms these faults at load ("Name:nth:times,...")."""
    return ",".join("%s:%d:%d" % (function, nth, times) for function, nth, times in faults)


def environment(armed=""):
    """Variables that preload the injector into a child; armed: a QORVIX_FAULT text
    (see arming_text) for faults to arm at load, or "" for none."""
    return {PRELOAD: path(), ARMING_VARIABLE: armed}


class Injector:
    """The injector as loaded into this process (which must have preloaded it)."""

    def __init__(self, library=None):
        self.lib = lib = ctypes.CDLL(library or os.environ.get(PRELOAD) or path())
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
