"""How a program of a root's architecture runs on the host: as it is, or under the emulator
of the architecture's machine row (targets/machines.tsv) with the root as its prefix.
Standard library only."""

import shutil

from qorvix_tools.tables import setup_packages

from . import interpreter_root as ir


def emulator_command(architecture, root):
    """The command line that runs a program of the architecture from the root, [] when the
    host runs it itself; a missing emulator is an error naming its package."""
    if not ir.emulated(architecture):
        return []
    program, *options = ir.emulator(architecture)
    found = shutil.which(program)
    if found is None:
        package = setup_packages.package_of(program)
        raise ir.RootError("%s is not installed, so the %s interpreters cannot run: apt-get install -y %s"
                           % (program, architecture, package.name if package else "(unknown to tools/setup.sh)"))
    return [found] + options + ["-L", root]
