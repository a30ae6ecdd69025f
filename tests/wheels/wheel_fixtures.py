"""Small deliverable stand-ins and wheel surgery for the wheel tests, all made in a temp folder."""

import os
import shutil
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from qorvix_tools import tables, wheel_meta  # noqa: E402


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set; run this test through CTest" % name)
    return value


def built_target_ids():
    return [i for i in os.environ.get("QORVIX_BUILT_TARGETS", "").split(";") if i]


def make_package_dir(folder, library_source=None, library_name=None):
    """A package folder like the build's: __init__.py and optionally one library."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "qorvix_nelt", "__init__.py"), folder)
    if library_source:
        shutil.copy(library_source, os.path.join(folder, library_name))
    return folder


def c_library_needing_new_memcpy(folder, name):
    """A Linux shared object whose memcpy binds to GLIBC_2.14, too new for manylinux1."""
    source = os.path.join(folder, "memcpy_user.c")
    with open(source, "w") as f:
        f.write("#include <string.h>\n"
                "void copy_bytes(void *to, const void *from, size_t n) { memcpy(to, from, n); }\n")
    out = os.path.join(folder, name)
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", out, source], check=True)
    return out


def windows_pyd(folder, name, python_dll):
    """A Windows x86-64 DLL that exports PyInit_test_qorvix and imports from python_dll."""
    stem = python_dll[:-len(".dll")]
    definition = os.path.join(folder, stem + ".def")
    with open(definition, "w") as f:
        f.write("LIBRARY %s\nEXPORTS\n    PyModuleDef_Init\n" % python_dll)
    import_lib = os.path.join(folder, "lib%s.a" % stem)
    subprocess.run(["x86_64-w64-mingw32-dlltool", "-d", definition, "-l", import_lib, "-D", python_dll],
                   check=True)
    source = os.path.join(folder, "entry_%s.c" % stem)
    with open(source, "w") as f:
        f.write("__declspec(dllimport) void *PyModuleDef_Init(void *def);\n"
                "__declspec(dllexport) void *PyInit_test_qorvix(void) { return PyModuleDef_Init(0); }\n")
    out = os.path.join(folder, name)
    subprocess.run(["x86_64-w64-mingw32-gcc", "-shared", "-O2", "-o", out, source, import_lib,
                    "-Wl,--no-insert-timestamp"], check=True)
    return out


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
    return wheel_meta.project_version()
