"""What a command-line tool needs beyond the standard library, said before it is imported: a
tool run by an interpreter without one of these modules (pyenv's, say) names the module and
the Debian package that provides it, and exits 2. Standard library only, for that reason."""

import importlib.util
import os
import sys

# Module -> the Debian package that provides it for /usr/bin/python3.
PROVIDERS = {
    "elftools": "python3-pyelftools",
    "pefile": "python3-pefile",
    "packaging": "python3-packaging",
}
MISSING_STATUS = 2


def missing(modules):
    """Those of modules the running interpreter cannot import."""
    return [m for m in modules if importlib.util.find_spec(m) is None]


def require(tool, modules, out=sys.stderr):
    """Returns when every one of modules can be imported; otherwise says which cannot, with
    their Debian packages, and exits with status 2."""
    lacking = missing(modules)
    if not lacking:
        return
    for module in lacking:
        out.write("%s: needs the Python module %s, which %s cannot import; Debian's package %s provides it\n"
                  % (os.path.basename(tool), module, sys.executable, PROVIDERS[module]))
    out.write("%s: install with: apt-get install %s, and run it with /usr/bin/python3\n"
              % (os.path.basename(tool), " ".join(PROVIDERS[m] for m in lacking)))
    sys.exit(MISSING_STATUS)


def lacking_text(modules):
    """'' when every one of modules can be imported; else one sentence naming each that cannot,
    and the apt-get line of their packages."""
    lacking = missing(modules)
    if not lacking:
        return ""
    return "%s cannot import %s, which the build runs: apt-get install -y %s" % (
        sys.executable, " and ".join("%s (Debian's %s)" % (m, PROVIDERS[m]) for m in lacking),
        " ".join(PROVIDERS[m] for m in lacking))


if __name__ == "__main__":
    # python3 -m qorvix_tools.third_party MODULE...: what the build's interpreter lacks, for CMake.
    text = lacking_text(sys.argv[1:])
    if text:
        print(text)
    sys.exit(MISSING_STATUS if text else 0)
