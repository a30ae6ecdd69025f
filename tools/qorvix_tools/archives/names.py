"""The project's wheel and sdist file names read back, with Debian's python3-packaging: which
version and target a file name stands for."""

from collections import namedtuple

from packaging.utils import (InvalidSdistFilename, InvalidWheelFilename, canonicalize_name, parse_sdist_filename,
                             parse_wheel_filename)
from packaging.version import InvalidVersion

from qorvix_tools.packaging import metadata

from qorvix_tools.tables import targets

# The fields of a wheel name as written (not normalised), and the tags packaging reads.
WheelName = namedtuple("WheelName", "version python_tag abi_tag platform_tags tags")
SDIST_SUFFIX = ".tar.gz"


def _ours(name):
    return canonicalize_name(name) == canonicalize_name(metadata.DIST_NAME)


def parse_wheel_name(file_name):
    """The WheelName of a file name of one of this project's wheels (no build tag), or None:
    also for a name whose version part is no version (trunc-qorvix_nelt-0.1.0-...whl)."""
    try:
        name, _, build, tags = parse_wheel_filename(file_name)
    except (InvalidWheelFilename, InvalidVersion):
        return None
    parts = file_name[:-len(".whl")].split("-")
    if build or not _ours(name) or parts[0] != metadata.DIST_NAME:
        return None
    return WheelName(parts[1], parts[2], parts[3], parts[4], frozenset(str(tag) for tag in tags))


def target_of(parsed):
    """The target whose wheel the parsed name is, or None: its tags are the target's tags,
    written as the build writes them."""
    for t in targets.targets():
        if set(metadata.tags(t)) == parsed.tags and metadata.wheel_name(t, parsed.version) == "%s-%s-%s-%s-%s.whl" % (
                metadata.DIST_NAME, parsed.version, parsed.python_tag, parsed.abi_tag, parsed.platform_tags):
            return t
    return None


def target_of_name(file_name):
    """The target a wheel file name's tags stand for, or None."""
    parsed = parse_wheel_name(file_name)
    return target_of(parsed) if parsed else None


def name_fault(file_name):
    """Why a file name is none of this project's wheels or source distributions, or None."""
    if file_name.endswith(SDIST_SUFFIX):
        return None if sdist_version(file_name) else "not named %s-<version>%s" % (metadata.DIST_NAME, SDIST_SUFFIX)
    parsed = parse_wheel_name(file_name)
    if parsed is None:
        return "not named %s-<version>-<python>-<abi>-<platform>.whl" % metadata.DIST_NAME
    if target_of(parsed) is None:
        return "its tags %s-%s-%s name none of the targets" % (parsed.python_tag, parsed.abi_tag, parsed.platform_tags)
    return None


def version_of_name(file_name):
    parsed = parse_wheel_name(file_name)
    return parsed.version if parsed else None


def sdist_version(file_name):
    """The version of a file name of this project's source distribution (.tar.gz), or None."""
    prefix = metadata.DIST_NAME + "-"
    if not file_name.startswith(prefix) or not file_name.endswith(SDIST_SUFFIX):
        return None
    try:
        name, _ = parse_sdist_filename(file_name)
    except (InvalidSdistFilename, InvalidVersion):
        return None
    version = file_name[len(prefix):-len(SDIST_SUFFIX)]
    return version if _ours(name) and "-" not in version and "/" not in version else None
