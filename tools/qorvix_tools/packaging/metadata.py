"""What goes into a wheel besides the deliverable: its name, tags and .dist-info texts."""

import os
import subprocess
from collections import namedtuple

from qorvix_tools import paths
from qorvix_tools.tables import contract, targets

DIST_NAME = contract.texts()["package"]
PACKAGE = contract.texts()["package"]
SUMMARY = "Minimal CPython extension module " + contract.texts()["module_full_name"]
VERSION_FILE = os.path.join(paths.ROOT, "VERSION")
# The long description: a short text for users, with {versions} and {platforms} filled in
# from the target table.
DESCRIPTION_FILE = os.path.join(paths.ROOT, "docs", "package_description.md")
DESCRIPTION_CONTENT_TYPE = "text/markdown; charset=UTF-8"
# Platform in the target table -> (its name in texts, its trove classifier).
PLATFORMS = {
    "linux": ("Linux", "Operating System :: POSIX :: Linux"),
    "windows": ("Windows", "Operating System :: Microsoft :: Windows"),
}
FIXED_CLASSIFIERS = (
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: 3 :: Only",
    "Programming Language :: Python :: Implementation :: CPython",
)
# Zip entry times may not predate 1980; also the time used when nothing else is known.
EARLIEST_ZIP_TIME = 315532800
# Nor follow 2107-12-31 23:59:59 UTC: the year field counts seven bits from 1980.
LATEST_ZIP_TIME = 4354819199
SOURCE_DATE_VARIABLE = "SOURCE_DATE_EPOCH"


class BadSourceDate(ValueError):
    """SOURCE_DATE_EPOCH holds what no member time can be made of; the message says what it must hold."""


def project_version(path=VERSION_FILE):
    with open(path, encoding="utf-8") as f:
        version = f.read().strip()
    if not version or any(c.isspace() or c == "-" for c in version):
        raise ValueError("%s: %r is not a usable version" % (path, version))
    return version


def tags(t):
    """Every python-abi-platform tag of a target; the table compresses platforms with '.'."""
    return ["%s-%s-%s" % (t.python_tag, t.abi_tag, p) for p in t.platform_tags.split(".")]


def wheel_name(t, version):
    return "%s-%s-%s-%s-%s.whl" % (DIST_NAME, version, t.python_tag, t.abi_tag, t.platform_tags)


def dist_info_dir(version):
    return "%s-%s.dist-info" % (DIST_NAME, version)


# Archive names of everything a target's wheel holds, in the order they are written.
Members = namedtuple("Members", "init library metadata wheel record")


def member_names(t, version):
    dist_info = dist_info_dir(version)
    return Members("%s/__init__.py" % PACKAGE, "%s/%s" % (PACKAGE, targets.deliverable_name(t)),
                   "%s/METADATA" % dist_info, "%s/WHEEL" % dist_info, "%s/RECORD" % dist_info)


def supported_versions():
    """Every interpreter version that has a target, lowest first."""
    return sorted({t.version for t in targets.targets()}, key=targets.version_key)


def _platforms():
    return [p for p in PLATFORMS if targets.targets(p)]


def platform_names():
    """'Linux x86-64', 'Linux aarch64', ...: each platform and architecture with targets,
    in table order."""
    found = []
    for t in targets.targets():
        name = platform_name(t)
        if name not in found:
            found.append(name)
    return found


def platform_name(t):
    return "%s %s" % (PLATFORMS[t.platform][0], targets.display_name(t.platform, t.architecture))


def classifiers():
    """Trove classifiers: the fixed ones, each supported version, each platform."""
    found = list(FIXED_CLASSIFIERS)
    found += ["Programming Language :: Python :: %s" % v for v in supported_versions()]
    return found + [PLATFORMS[p][1] for p in _platforms()]


def _spoken_list(items):
    return items[0] if len(items) == 1 else "%s and %s" % (", ".join(items[:-1]), items[-1])


def description(path=DESCRIPTION_FILE):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text.format(versions=_spoken_list(supported_versions()),
                       platforms=_spoken_list(platform_names()))


def requires_python(t=None):
    """A wheel asks for its own version; the source distribution for the supported range."""
    if t is not None:
        return "==%s.*" % t.version
    versions = supported_versions()
    major, minor = targets.version_key(versions[-1])
    return ">=%s,<%d.%d" % (versions[0], major, minor + 1)


def metadata_text(t, version):
    """Core metadata of a target's wheel, or with t None of the source distribution. No
    License field: the project has not chosen a licence."""
    headers = [
        ("Metadata-Version", "2.1"),
        ("Name", DIST_NAME),
        ("Version", version),
        ("Summary", SUMMARY),
    ]
    headers += [("Classifier", c) for c in classifiers()]
    headers += [("Requires-Python", requires_python(t)),
                ("Description-Content-Type", DESCRIPTION_CONTENT_TYPE)]
    body = description()
    return "".join("%s: %s\n" % h for h in headers) + "\n" + body


def wheel_text(t, generator):
    lines = ["Wheel-Version: 1.0", "Generator: %s" % generator, "Root-Is-Purelib: false"]
    lines += ["Tag: %s" % tag for tag in tags(t)]
    return "\n".join(lines) + "\n"


def source_date_epoch(source_root=paths.ROOT, environ=os.environ):
    """Entry time of every zip and tar member: SOURCE_DATE_EPOCH, else the last commit's time.

    A tree that is no git checkout (an unpacked source distribution) takes the time of its
    VERSION file, which the source distribution stamps with the same time; the earliest zip
    time when even that is missing. Either way the same tree gives the same bytes. A
    SOURCE_DATE_EPOCH that cannot be used raises BadSourceDate.
    """
    stated = stated_source_date(environ)
    if stated is not None:
        return stated
    try:
        if not os.path.exists(os.path.join(source_root, ".git")):
            raise OSError("not the root of a git checkout")
        out = subprocess.run(["git", "-C", source_root, "log", "-1", "--format=%ct"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             universal_newlines=True, check=True).stdout.strip()
        return max(int(out), EARLIEST_ZIP_TIME)
    except (OSError, subprocess.CalledProcessError, ValueError):
        pass
    try:
        return max(int(os.stat(os.path.join(source_root, "VERSION")).st_mtime), EARLIEST_ZIP_TIME)
    except OSError:
        return EARLIEST_ZIP_TIME


def stated_source_date(environ=os.environ):
    """The member time SOURCE_DATE_EPOCH states (a time before 1980 counts as 1980), None when
    it is unset or empty; BadSourceDate, saying what it must hold, for anything else."""
    value = environ.get(SOURCE_DATE_VARIABLE, "")
    if value == "":
        return None
    if not (value.isascii() and value.isdigit()) or int(value) > LATEST_ZIP_TIME:
        raise BadSourceDate(
            "%s=%r cannot be used: it must hold the archive members' time as a whole number of seconds since "
            "1970-01-01 00:00:00 UTC, in decimal digits only, no later than %d (2107-12-31 23:59:59 UTC, the last "
            "time a zip member can carry); a time before 1980 is taken as 1980-01-01. Unset, the last commit's "
            "time is used" % (SOURCE_DATE_VARIABLE, value, LATEST_ZIP_TIME))
    return max(int(value), EARLIEST_ZIP_TIME)
