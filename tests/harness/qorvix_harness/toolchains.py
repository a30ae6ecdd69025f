"""Builds the small fixture libraries of the tests: Linux shared objects with the build's
C compiler, Windows DLLs and programs with its cross compiler. Every fixture is made the
one way written here."""

import os
import subprocess

from qorvix_tools.tables import machines, targets

from . import build


def _run(command):
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    if process.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (command[0], process.returncode, process.stdout))


def _write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return path


def shared_object(folder, name, source, cflags=("-fPIC",), ldflags=(), compiler=None):
    """Compiles the C text source into folder/name, a Linux shared object, with the C
    compiler of the running interpreter's architecture or the one named (a cross compiler).
    Undefined names are left for the loading process, as in the deliverables."""
    os.makedirs(folder, exist_ok=True)
    stem = os.path.splitext(name)[0]
    c_path = _write(folder, stem + ".c", source)
    out = os.path.join(folder, name)
    _run([compiler or build.toolchain().c_compiler, "-shared"] + list(cflags) + ["-o", out, c_path] + list(ldflags))
    return out


def linux_program(folder, name, source, compiler, cflags=(), ldflags=()):
    """Compiles the C file source into folder/name, a Linux program, with the compiler named
    (the build's own or an architecture's cross compiler)."""
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, name)
    _run([compiler] + list(cflags) + ["-o", out, source] + list(ldflags))
    return out


def embedding_program(folder, name, source, version, architecture=None):
    """Compiles the C file source into folder/name, a Linux program that embeds the
    interpreter of that version and architecture (the running interpreter's by default):
    its headers, linked against its shared library, which the program finds again at run
    time. Where the interpreter's "home" is set, the program runs with PYTHONHOME set to it.
    Another architecture's program embeds its root's interpreter, built with its compiler
    (against the root's C library where it carries one), and starts on the root's loader
    (run it through run_prefix)."""
    architecture = architecture or build.RUNNING_ARCHITECTURE
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, name)
    if architecture == targets.HOST_ARCHITECTURE:
        interpreter = build.interpreter(build.deliverable("linux", version).test_interpreter)
        library = interpreter.library
        _run([build.tool("c_compiler")] + ["-I" + d for d in interpreter.include_dirs]
             + ["-o", out, source, library, "-Wl,-rpath," + os.path.dirname(library)]
             + interpreter.link_options)
        return out
    deliverable = build.deliverable("linux", version, architecture)
    interpreter = build.interpreter(deliverable.test_interpreter)
    library = interpreter.library
    libdir = os.path.dirname(library)
    loader = machines.machine(architecture).loader
    # A root carrying its own C library: against it (the plan's program options).
    _run([build.toolchain(deliverable.toolchain).c_compiler] + interpreter.program_options
         + ["-I" + d for d in interpreter.include_dirs]
         + ["-o", out, source, library, "-Wl,--dynamic-linker=" + os.path.join(libdir, loader),
            "-Wl,--disable-new-dtags", "-Wl,-rpath," + libdir, "-Wl,--allow-shlib-undefined"])
    return out


def run_prefix(architecture=None, version=None):
    """The command a program built by embedding_program for that architecture and version
    (the running interpreter's by default) runs through: [] where it runs natively, else
    the emulator with its root as the emulator's prefix."""
    architecture = architecture or build.RUNNING_ARCHITECTURE
    if architecture == targets.HOST_ARCHITECTURE:
        return []
    return build.interpreter(build.deliverable("linux", version or build.RUNNING, architecture).test_interpreter).run_prefix


def windows_image(folder, name, sources, compile_flags=("-O2",), link_flags=("-shared",), imports=(),
                  exports=None, libraries=(), architecture=targets.HOST_ARCHITECTURE):
    """Cross-compiles the C texts in sources ({file name: text}, or paths of files) and links
    folder/name with the Windows toolchain of the architecture (x86-64's by default).
    imports: (DLL name, module-definition text) pairs, each made into an import library
    first; exports: a module-definition text for the image's own exports."""
    tools = build.toolchain(build.windows_link(architecture)["toolchain"])
    os.makedirs(folder, exist_ok=True)
    objects = []
    for source in sources:
        if isinstance(source, tuple):
            source = _write(folder, *source)
        obj = os.path.join(folder, os.path.basename(source) + ".obj")
        _run([tools.c_compiler] + list(compile_flags) + ["-c", source, "-o", obj])
        objects.append(obj)
    for dll, definition in imports:
        stem = os.path.splitext(dll)[0]
        def_path = _write(folder, stem + ".imports.def", definition)
        implib = os.path.join(folder, "lib%s.a" % stem)
        _run([tools.dlltool, "--input-def", def_path, "--dllname", dll, "--output-lib", implib])
        objects.append(implib)
    if exports is not None:
        objects.append(_write(folder, os.path.splitext(name)[0] + ".def", exports))
    out = os.path.join(folder, name)
    _run([tools.c_compiler] + list(link_flags) + ["-o", out] + objects + list(libraries))
    return out


def cross_tools_present():
    tools = build.toolchain("windows")
    return bool(tools.c_compiler and tools.dlltool)
