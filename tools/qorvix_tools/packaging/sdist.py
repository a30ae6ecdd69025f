"""The source distribution: which files of the tree it holds, and how it is written.

The same bytes come from the build (tools/make_sdist.py) and from a front end calling the
build backend: members sorted, one time for all (the tree's source date), fixed owners and
modes, and a gzip header without name or time.
"""

import gzip
import io
import os
import subprocess
import tarfile

from qorvix_tools import paths
from qorvix_tools.packaging import atomic, metadata

# What a source build needs, as paths from the root; folders are taken whole.
CONTENTS = (
    "CMakeLists.txt", "CMakePresets.json", "README.md", "VERSION", "pyproject.toml",
    "cmake", "compat", "docs", "module", "qorvix_nelt/__init__.py", "support", "targets", "tools",
)
# Development tools (the style checks), which no command of the sdist's README runs.
DEVELOPMENT_ONLY = ("tools/dev",)
# Never part of it, whatever the tree holds: bytecode and what a build leaves behind.
GENERATED = ("__pycache__",)
GENERATED_SUFFIXES = (".pyc", ".so", ".pyd", ".debug", ".whl", ".tar.gz")
# The source distribution's README: the repository's, with its development part (from the
# first heading to the second below) replaced by this file, whose commands work without tests/.
README = "README.md"
README_DEVELOPMENT = "docs/sdist_quick_start.md"
README_CUT = ("\n# Development\n", "\n## More\n")
FILE_MODE = 0o644
EXECUTABLE_MODE = 0o755
METADATA_MEMBER = "PKG-INFO"


class SdistIncomplete(Exception):
    """The archive would lack what a source build needs; the message names each missing part."""


def sdist_name(version):
    return "%s-%s.tar.gz" % (metadata.DIST_NAME, version)


def _wanted(relative):
    parts = relative.split("/")
    if any(p in GENERATED for p in parts) or relative.endswith(GENERATED_SUFFIXES):
        return False
    if any(relative.startswith(d + "/") for d in DEVELOPMENT_ONLY):
        return False
    return any(relative == c or relative.startswith(c + "/") for c in CONTENTS)


def _tracked(root):
    """Files git tracks under root, or None when root is no git checkout."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    if not os.path.isdir(os.path.join(root, ".git")) and not os.path.isfile(os.path.join(root, ".git")):
        return None  # a folder inside some other checkout
    return [n for n in out.decode("utf-8").split("\0") if n]


def _walked(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in GENERATED and not d.startswith("."))
        for name in files:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def source_files(root=paths.ROOT):
    """Relative paths of every file the source distribution holds, sorted. In a git
    checkout the tracked files only, so nothing a build wrote can slip in."""
    names = _tracked(root)
    if names is None:
        names = _walked(root)
    return sorted(n for n in names if _wanted(n) and os.path.isfile(os.path.join(root, n)))


def sdist_readme(root, readme):
    """The README as the source distribution holds it (the same again from an unpacked one)."""
    text = readme.decode("utf-8")
    start, end = (text.index(mark) for mark in README_CUT)
    with open(os.path.join(root, README_DEVELOPMENT), encoding="utf-8") as f:
        development = f.read()
    return (text[:start + 1] + development[:development.index(README_CUT[1]) + 1] + text[end + 1:]).encode("utf-8")


def _member(name, size, mode, epoch):
    info = tarfile.TarInfo(name)
    info.size = size
    info.mode = mode
    info.mtime = epoch
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def sdist_bytes(root=paths.ROOT, version=None, epoch=None):
    """The whole .tar.gz as bytes."""
    version = version or metadata.project_version(os.path.join(root, "VERSION"))
    epoch = metadata.source_date_epoch(root) if epoch is None else epoch
    prefix = "%s-%s" % (metadata.DIST_NAME, version)
    entries = [(METADATA_MEMBER, metadata.metadata_text(None, version).encode("utf-8"), FILE_MODE)]
    for relative in source_files(root):
        path = os.path.join(root, relative)
        with open(path, "rb") as f:
            data = f.read()
        if relative == README:
            data = sdist_readme(root, data)
        mode = EXECUTABLE_MODE if os.stat(path).st_mode & 0o100 else FILE_MODE
        entries.append((relative, data, mode))
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for relative, data, mode in sorted(entries):
            tar.addfile(_member(prefix + "/" + relative, len(data), mode, epoch), io.BytesIO(data))
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0, compresslevel=9) as gz:
        gz.write(raw.getvalue())
    return packed.getvalue()


def missing_parts(data, version):
    """What a source build needs that the .tar.gz data lacks, read back from the archive as a
    front end would unpack it: PKG-INFO, and each file and folder of CONTENTS (a folder with
    no member in it counts as missing)."""
    prefix = "%s-%s/" % (metadata.DIST_NAME, version)
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
        held = [m.name[len(prefix):] for m in tar.getmembers() if m.isfile() and m.name.startswith(prefix)]
    return [part for part in (METADATA_MEMBER,) + CONTENTS
            if not any(name == part or name.startswith(part + "/") for name in held)]


def _incomplete(root, name, missing):
    tracked = _tracked(root)
    if tracked is None:
        where = "the folder %s has none of them" % root
    else:
        where = ("only the files git tracks go into it, and git tracks none of these in %s (%d tracked files in all): "
                 "git add them, or build from a folder that is no git checkout" % (root, len(tracked)))
    return SdistIncomplete("%s would hold no %s, which a source build needs: %s; nothing was written"
                           % (name, ", ".join(missing), where))


def write_sdist(dist_dir, root=paths.ROOT):
    """Writes dist_dir/qorvix_nelt-<version>.tar.gz, leaving an identical file untouched;
    returns its name. An archive that would lack what a source build needs is not written
    (SdistIncomplete, naming each part), and an older one of that name is removed."""
    version = metadata.project_version(os.path.join(root, "VERSION"))
    name = sdist_name(version)
    data = sdist_bytes(root, version)
    target = os.path.join(dist_dir, name)
    missing = missing_parts(data, version)
    if missing:
        if os.path.lexists(target):
            os.remove(target)
        raise _incomplete(root, name, missing)
    atomic.write_if_changed(target, data)
    return name
