"""How a program of a root's architecture runs on the host: as it is, or under the
architecture's emulator (interpreter_root.EMULATORS) with the root as its prefix. Standard
library only."""

import shutil

from . import interpreter_root as ir


def emulator_command(architecture, root):
    """The command line that runs a program of the architecture from the root, [] when the
    host runs it itself; a missing emulator is an error naming its package."""
    if not ir.emulated(architecture):
        return []
    program, *options = ir.EMULATORS[architecture]
    found = shutil.which(program)
    if found is None:
        raise ir.RootError("%s is not installed, so the %s interpreters cannot run: apt-get install -y %s"
                           % (program, architecture, ir.EMULATOR_PACKAGE))
    return [found] + options + ["-L", root]
