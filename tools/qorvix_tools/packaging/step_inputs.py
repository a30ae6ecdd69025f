"""What a build step read, so that the build runs it again when one of those files changes and
no list of them is kept by hand: the project's modules it imported and every file it opened
for reading, written as a depfile (the make rule the build tool reads after the step).

The interpreter's own modules and its installed packages are left out: the project does not
change them. So is whatever the step read and then removed (its scratch files), and whatever
it wrote. Standard library only."""

import os
import site
import sys
import sysconfig

from . import atomic

_read = set()
_recording = False


def _opened(event, args):
    # "open" is raised by open() as (path, mode, flags), and by os.open() with mode None.
    if event != "open" or not isinstance(args[0], (str, bytes, os.PathLike)):
        return
    path, mode, flags = args
    if mode is None:
        reading = flags & (os.O_WRONLY | os.O_RDWR) == 0
    else:
        reading = not any(c in mode for c in "wax+")
    if reading:
        _read.add(os.path.abspath(os.fsdecode(path)))


def record():
    """Starts taking note of every file this process opens for reading (once a process:
    an audit hook stays for the rest of it)."""
    global _recording
    if not _recording:
        sys.addaudithook(_opened)
        _recording = True


def _interpreter_folders():
    paths = sysconfig.get_paths()
    folders = [paths[key] for key in ("stdlib", "platstdlib", "purelib", "platlib") if key in paths]
    return folders + (site.getsitepackages() if hasattr(site, "getsitepackages") else [])


def _folders(names):
    """Each folder of names by its absolute and its real name, each ending in a separator."""
    return [os.path.join(f, "") for name in names for f in {os.path.abspath(name), os.path.realpath(name)}]


def inputs(leave_out=()):
    """The files read since record(), and the files of the modules imported (of the
    interpreter's only those its own folders do not hold), those that are still there, but
    none inside a folder of leave_out; sorted."""
    modules = {os.path.abspath(m.__file__) for m in list(sys.modules.values()) if getattr(m, "__file__", None)}
    left_out = tuple(_folders(_interpreter_folders()) + _folders(leave_out))
    # A file is left out where the name it was read by, or the one its links lead to, lies in
    # such a folder; so is the byte code of a module, which stands for the module's file.
    return sorted(path for path in modules | _read
                  if os.path.isfile(path) and not path.endswith(".pyc") and not path.startswith(left_out)
                  and not os.path.realpath(path).startswith(left_out))


def _escaped(path):
    # A depfile is a make rule: blanks, '#' and '$' would end or change a name.
    return path.replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")


def depfile_text(outputs, read):
    """The make rule saying that each of outputs depends on each of read."""
    return "%s: %s\n" % (" ".join(_escaped(o) for o in outputs), " \\\n  ".join(_escaped(r) for r in read))


def write_depfile(path, outputs, leave_out=()):
    """Writes the depfile at path: outputs depend on inputs(leave_out)."""
    atomic.write_if_changed(path, depfile_text(outputs, inputs(leave_out)).encode("utf-8"))
