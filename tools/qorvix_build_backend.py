"""The build backend a front end starts (pyproject.toml names it). It checks the running
interpreter before anything else, in code every Python can run, 2.7 included, so that one
the project cannot build for gets a plain message instead of a traceback; then it hands the
hooks over from qorvix_tools/packaging/backend.py."""

import sys

# The oldest version the hooks run on far enough to refuse it themselves, naming the versions
# that have a build (pyenv's 3.6 is refused that way in the tests).
OLDEST = (3, 6)

if sys.version_info[:2] < OLDEST:
    sys.stderr.write("\nqorvix_nelt: there is no build of qorvix_nelt for CPython %d.%d (%s), and its build "
                     "backend runs on CPython %d.%d or later: build or install it with an interpreter of a "
                     "version that has one (targets/targets.tsv lists them)\n\n"
                     % (sys.version_info[0], sys.version_info[1], sys.executable, OLDEST[0], OLDEST[1]))
    raise SystemExit(1)

from qorvix_tools.packaging.backend import (build_sdist, build_wheel, get_requires_for_build_sdist,  # noqa: E402,F401
                                            get_requires_for_build_wheel)
