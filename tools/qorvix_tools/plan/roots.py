"""The interpreter records of Debian's roots, one per row of each root's interpreters.tsv:
the x86-64 roots' (release and debug builds, with launchers) and the other architectures'."""

import os

from qorvix_tools.roots import interpreter_root as ir
from qorvix_tools.tables import targets

from . import records
from .discovery import ROOT_LABEL, record_id


def root_name(root):
    """'forky-x86_64': the cache folder a root is kept in names its suite and architecture."""
    return os.path.basename(os.path.dirname(os.path.abspath(root)))


def root_architecture(root):
    """The architecture of a root, as its recipe names it."""
    return ir.recipe_named(root_name(root)).architecture


def link_options(root):
    """What a program embedding one of the x86-64 root's libraries links with: the root's
    libpython needs a newer glibc than this machine's, which the root's loader and libraries
    provide at run time."""
    library_dir = os.path.join(root, ir.LIBRARY_DIR)
    return ["-Wl,--allow-shlib-undefined", "-Wl,--dynamic-linker=" + os.path.join(root, ir.LOADER),
            "-Wl,--disable-new-dtags", "-Wl,-rpath," + library_dir]


def interpreters(root, host, compilers=None):
    """The records of the root's table; HOST says it is an x86-64 root, which must hold only
    x86-64 interpreters, the others none. COMPILERS ({architecture: C compiler}) builds the
    programs that run in a root carrying its own C library (its recipe's), whose records
    then name the options that build against it."""
    name = root_name(root)
    recipe = ir.recipe_named(name)
    found = []
    path = os.path.join(root, ir.TABLE)
    for i in ir.read_table(root):
        if host != (i.architecture == ir.HOST_ARCHITECTURE):
            raise ValueError("%s: the %s root is given as %s" % (path, i.architecture,
                                                                 "the host's" if host else "another architecture's"))
        # The ABI variant is the one the extension suffix names.
        variant = targets.suffix_variant(i.ext_suffix)
        if any(f.version == i.version and f.build == i.build and f.abi_variant == variant for f in found):
            raise ValueError("%s: a second %s interpreter %s"
                             % (path, i.architecture, targets.interpreter_version(i.version, variant)))
        # Without the architecture's C compiler its toolchain is missing, and nothing is built
        # to run in the root.
        compiler = (compilers or {}).get(i.architecture)
        program_options = []
        if ir.carries_c_library(recipe) and compiler:
            program_options = ir.c_library_options(root, i.architecture, ir.compiler_include(compiler))
        found.append(records.Interpreter(
            id=record_id(name, i.micro, variant, i.build == "debug"), kind="root", version=i.version,
            micro=i.micro, build=i.build, architecture=i.architecture, executable=i.executable,
            launcher=i.launcher or None, run_prefix=list(i.run_prefix), library=i.library or None,
            suffix=i.ext_suffix, include_dirs=list(i.include_dirs), prefix=i.prefix, home=i.prefix,
            link_options=link_options(root) if host else [], found_by="%s %s (%s)" % (ROOT_LABEL, name, root),
            abi_variant=variant, program_options=program_options, status=records.Status(records.FOUND, None, None)))
    return found
