"""Build backend for pip and other front ends (named in pyproject.toml).

A wheel is built for the running interpreter's target: it is looked up in the target table
by platform and extension-module suffix, whose architecture part names the machine (an
aarch64 interpreter running under an emulator gets the aarch64 target), or named by the
config setting target=<id> for a cross build from any interpreter. It is built through the
project's own CMake description, which packs the wheel exactly as the full build does; the
build's tools (CMake, the compilers, the cross compiler of another architecture) are this
machine's own programs. Nothing is installed from an index: the backend needs the standard
library, CMake, a build tool and g++.

Runs on every interpreter a front end may start it with, so it uses no newer Python than
the oldest target's.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

from qorvix_tools import paths
from qorvix_tools.packaging import metadata, sdist
from qorvix_tools.plan import records
from qorvix_tools.tables import setup_packages, targets

PLATFORMS = {"linux": "linux"}  # sys.platform -> platform in the target table
# What a source build runs -> the programs that serve, any one of them; their packages are
# tools/setup.sh's.
BUILD_PROGRAMS = {"cmake": ("cmake",), "c++": ("c++",), "cc": ("cc",), "build tool": ("ninja", "make")}


def install_hint(what, table=None):
    """'apt-get install PKG' of what a source build runs, e.g. 'apt-get install ninja-build (or make)'."""
    table = setup_packages.packages() if table is None else table
    first, *others = [setup_packages.package_of(p, table).name for p in BUILD_PROGRAMS[what]]
    return "apt-get install " + first + "".join(" (or %s)" % o for o in others)


# The configure step's list of interpreter paths, each entry taken whole (cmake/find_interpreters.cmake).
INTERPRETER_LIST = "QORVIX_PYTHON_EXECUTABLES"
# What the backend's environment must not hand down to the build.
BUILD_ENVIRONMENT_DROPPED = ("QORVIX_PYTHONS", "QORVIX_ONLY_TARGETS", "PYTHONPATH", "PYTHONHOME",
                             "PYTHONNOUSERSITE", "PYTHONSAFEPATH")

# The config settings a source build takes (pip's --config-settings KEY=VALUE), with what
# each means; any other is refused.
TARGET_SETTING = "target"
CONFIG_SETTINGS = {
    TARGET_SETTING: "the id of the target to build (a row of targets/targets.tsv, e.g. linux-aarch64-3.12), "
                    "whatever interpreter runs the build; by default the running interpreter's own",
}
# Settings of the environment that a source build takes, and the ones it does not, with why.
TAKEN_ENVIRONMENT = ("CC", "CXX", metadata.SOURCE_DATE_VARIABLE)
_FIXED_OPTIONS = ("the deliverable's compiler and linker options are those of targets/build_options.tsv, "
                  "which fix its binary interface (what it imports and exports); other flags would change it")
IGNORED_ENVIRONMENT = (
    ("CFLAGS", _FIXED_OPTIONS), ("CXXFLAGS", _FIXED_OPTIONS), ("CPPFLAGS", _FIXED_OPTIONS),
    ("LDFLAGS", _FIXED_OPTIONS),
    ("CMAKE_ARGS", "the CMake description is configured for the running interpreter's one target only, "
                   "with its own settings"),
)


class BuildStopped(Exception):
    """Something a source build needs is missing; the message says what and how to get it."""


def _stop(message):
    sys.stderr.write("\nqorvix_nelt: %s\n\n" % message)
    raise SystemExit(1)


def _supported():
    buildable = {metadata.platform_name(t) for t in targets.targets() if t.platform in PLATFORMS.values()}
    by_platform = {}
    for t in targets.targets():
        by_platform.setdefault(metadata.platform_name(t), []).append(targets.target_interpreter_version(t))
    return "; ".join("CPython %s on %s%s" % (", ".join(versions), name,
                                             "" if name in buildable else ", as wheels only (or target=<id>)")
                     for name, versions in by_platform.items())


def _running_suffix():
    return sysconfig.get_config_var("EXT_SUFFIX")


def running_target(implementation=None, platform=None, suffix=None, version=None):
    """The target of the running interpreter, or BuildStopped naming the supported ones."""
    implementation = implementation or sys.implementation.name
    platform = platform or sys.platform
    suffix = suffix or _running_suffix()
    version = version or "%d.%d" % sys.version_info[:2]
    described = "%s %s on %s (extension suffix %s)" % (implementation, version, platform, suffix)
    if implementation == "cpython" and platform in PLATFORMS:
        # The suffix names the architecture (.cpython-313-aarch64-linux-gnu.so), so every
        # architecture's rows are looked at.
        for t in targets.targets(PLATFORMS[platform]):
            if t.suffix == suffix:
                return t
    if implementation == "cpython" and platform in PLATFORMS and suffix:
        # The debug ABI's flag 'd' comes before 3.7's 'm': .cpython-311d-..., .cpython-37dm-...
        release = re.sub(r"^\.cpython-(\d+)d(m?)-", r".cpython-\1\2-", suffix)
        for t in targets.targets(PLATFORMS[platform]):
            if release != suffix and t.suffix == release:
                # A debug interpreter (Py_DEBUG) has an ABI of its own, which no wheel is built for.
                raise BuildStopped(
                    "there is no build of qorvix_nelt for the debug ABI of CPython %s (extension suffix %s): "
                    "this is a debug interpreter, and only the release ABI (%s, wheel tag %s-%s) is built. "
                    "The release build imports in this interpreter too, and pip installs its wheel here: "
                    "%s, which `bash tools/build.sh` writes into dist/ (pip install --no-index "
                    "--find-links dist/ qorvix_nelt picks it)"
                    % (version, suffix, t.suffix, t.python_tag, t.abi_tag,
                       metadata.wheel_name(t, metadata.project_version())))
    raise BuildStopped("there is no build of qorvix_nelt for %s. Supported: %s."
                       % (described, _supported()))


def check_settings(config_settings, environ=os.environ):
    """Refuses a config setting the build does not take, and a target id the table lacks
    (BuildStopped); returns the lines that name each environment setting it ignores, and why."""
    config_settings = config_settings or {}
    unknown = sorted(set(config_settings) - set(CONFIG_SETTINGS))
    if unknown:
        raise BuildStopped("the build backend takes no config setting %s (%s); it takes %s. Its other "
                           "settings are the environment variables %s"
                           % (", ".join(unknown), ", ".join("%s=%s" % (k, config_settings[k]) for k in unknown),
                              "; ".join("%s=<%s>" % (k, why) for k, why in sorted(CONFIG_SETTINGS.items())),
                              ", ".join(TAKEN_ENVIRONMENT)))
    if TARGET_SETTING in config_settings:
        named_target(config_settings[TARGET_SETTING])
    try:
        metadata.stated_source_date(environ)
    except metadata.BadSourceDate as e:
        raise BuildStopped(str(e))
    return ["qorvix_nelt: %s=%r is ignored: %s" % (name, environ[name], why)
            for name, why in IGNORED_ENVIRONMENT if environ.get(name, "").strip()]


def named_target(wanted):
    """The row of a target id given as target=<id>, or BuildStopped naming the table's ids."""
    try:
        return targets.by_id(wanted)
    except KeyError:
        raise BuildStopped("there is no target %r (config setting %s=%s): the ids of %s are %s"
                           % (wanted, TARGET_SETTING, wanted, os.path.relpath(targets.TARGET_TABLE, paths.ROOT),
                              ", ".join(targets.target_id(t) for t in targets.targets())))


def chosen_target(config_settings):
    """(target, own): the target the settings name, else the running interpreter's; own says
    whether it is the running interpreter's own target, whose headers the build takes."""
    wanted = (config_settings or {}).get(TARGET_SETTING)
    if wanted is None:
        return running_target(), True
    t = named_target(wanted)
    return t, t.platform == PLATFORMS.get(sys.platform) and t.suffix == _running_suffix()


def interpreter_arguments(t, own):
    """The configure arguments naming the interpreter a build of target t takes its headers
    from: the running one for its own target of this machine's architecture; otherwise none,
    so that the configure step finds them as the full build does (another version's
    interpreter, the x86-64 headers a derived row is made from, or the architecture's root).
    The path goes whole into a CMake list, whose one separator is ';'; blanks and ':' stay."""
    if own and targets.is_native(t):
        if ";" in sys.executable:
            raise BuildStopped("the interpreter's path %r holds a ';', which the CMake description cannot take "
                               "in a list of paths: run pip from an interpreter (or virtual environment) "
                               "whose path has none" % sys.executable)
        return ["-D%s=%s" % (INTERPRETER_LIST, sys.executable)]
    return []


def _program(name, environ_name=None):
    chosen = os.environ.get(environ_name) if environ_name else None
    return shutil.which(chosen.split()[0] if chosen else name)


def build_tools():
    """(cmake, generator); BuildStopped naming every missing program and its package."""
    missing = []
    cmake = _program("cmake")
    if not cmake:
        missing.append("cmake")
    for name, variable in (("c++", "CXX"), ("cc", "CC")):
        if not _program(name, variable):
            missing.append(name)
    generator = "Ninja" if shutil.which("ninja") else "Unix Makefiles" if shutil.which("make") else None
    if generator is None:
        missing.append("build tool")
    if missing:
        raise BuildStopped("a source build needs %s, which cannot be found. Install with: %s"
                           % (", ".join(missing), "; ".join(install_hint(m) for m in missing)))
    return cmake, generator


def _run(command, what):
    # The build's output goes to stderr: a front end may read stdout for itself. The
    # interpreter is the running one, whatever QORVIX_PYTHONS the caller has set. The build's
    # tools run on Debian's python3 with its own packages: a front end's isolation (pip's
    # PYTHONPATH hook hides the system's site-packages) is not for them.
    environ = {k: v for k, v in os.environ.items() if k not in BUILD_ENVIRONMENT_DROPPED}
    result = subprocess.run(command, stdout=sys.stderr.fileno(), stderr=subprocess.STDOUT, env=environ)
    if result.returncode != 0:
        raise BuildStopped("%s failed (see the messages above); no wheel was written" % what)


def _build_wheel(wheel_directory, config_settings):
    for line in check_settings(config_settings):
        sys.stderr.write(line + "\n")
    t, own = chosen_target(config_settings)
    cmake, generator = build_tools()
    target_id = targets.target_id(t)
    work = tempfile.mkdtemp(prefix="qorvix-wheel-")
    try:
        binary, out = os.path.join(work, "build"), os.path.join(work, "out")
        _run([cmake, "-S", paths.ROOT, "-B", binary, "-G", generator, "-DBUILD_TESTING=OFF",
              "-DQORVIX_ONLY_TARGETS=" + target_id, "-DQORVIX_REQUIRE_ALL_TARGETS=ON",
              "-DQORVIX_OUTPUT_ROOT=" + out] + interpreter_arguments(t, own),
             "configuring the %s build" % target_id)
        # What the build makes of the target is its record in the plan the configure step wrote.
        planned = records.target(records.load(os.path.join(binary, records.PLAN_FILE)), target_id)
        name = os.path.basename(planned.wheel)
        _run([cmake, "--build", binary, "--parallel", "--target", "wheel_" + planned.stem],
             "building the %s wheel" % target_id)
        os.makedirs(wheel_directory, exist_ok=True)
        shutil.copyfile(os.path.join(out, "dist", name), os.path.join(wheel_directory, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return name


# The hooks. Any failure ends the hook's process with the reason on stderr.

def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    try:
        return _build_wheel(wheel_directory, config_settings)
    except BuildStopped as e:
        _stop(str(e))


def build_sdist(sdist_directory, config_settings=None):
    try:
        # Packing sources compiles nothing: of the environment only the member time matters.
        check_settings(config_settings, environ={k: v for k, v in os.environ.items()
                                                 if k == metadata.SOURCE_DATE_VARIABLE})
        return sdist.write_sdist(sdist_directory)
    except (BuildStopped, sdist.SdistIncomplete) as e:
        _stop(str(e))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []
