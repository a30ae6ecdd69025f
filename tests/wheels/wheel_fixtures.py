"""Small deliverable stand-ins and wheel surgery for the wheel tests, all made in a temp folder."""

import os
import shutil
import zipfile

from qorvix_harness import build, toolchains
from qorvix_tools import paths
from qorvix_tools.packaging import metadata
from qorvix_tools.tables import contract, targets

ROOT = paths.ROOT


def built_target_ids():
    return [d.id for d in build.deliverables(architecture=None)]


def make_package_dir(folder, library_source=None, library_name=None):
    """A package folder like the build's: __init__.py and optionally one library."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "qorvix_nelt", "__init__.py"), folder)
    if library_source:
        shutil.copy(library_source, os.path.join(folder, library_name))
    return folder


def c_library_needing_new_memcpy(folder, name):
    """A Linux shared object whose memcpy binds to GLIBC_2.14, too new for manylinux1."""
    return toolchains.shared_object(
        folder, name, "#include <string.h>\n"
                      "void copy_bytes(void *to, const void *from, size_t n) { memcpy(to, from, n); }\n",
        cflags=["-fPIC", "-O2"])


def windows_pyd(folder, name, python_dll, link_flags=(), architecture=targets.HOST_ARCHITECTURE):
    """A Windows DLL of the architecture (x86-64 by default) that exports the entry point and
    imports from python_dll, linked with link_flags besides the usual ones."""
    source = ("__declspec(dllimport) void *PyModuleDef_Init(void *def);\n"
              "__declspec(dllexport) void *%s(void) { return PyModuleDef_Init(0); }\n"
              % contract.texts("windows")["entry_point"])
    return toolchains.windows_image(
        os.path.join(folder, os.path.splitext(python_dll)[0]), name, [("entry.c", source)],
        link_flags=["-shared", "-Wl,--no-insert-timestamp"] + list(link_flags),
        imports=[(python_dll, "LIBRARY %s\nEXPORTS\n    PyModuleDef_Init\n" % python_dll)], architecture=architecture)


def rewrite_member(wheel, out, member, transform):
    """Copies a wheel, passing one member's bytes through transform and leaving RECORD as it was."""
    with zipfile.ZipFile(wheel) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info)
            if info.filename == member:
                data = transform(data)
            dst.writestr(info, data)
    return out


def drop_member(wheel, out, member):
    with zipfile.ZipFile(wheel) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            if info.filename != member:
                dst.writestr(info, src.read(info))
    return out


def version():
    return metadata.project_version()
