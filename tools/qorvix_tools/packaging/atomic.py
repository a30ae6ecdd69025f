"""Writing an output file so that no reader, and no build running beside this one, ever sees
it half written: it is written under a name of its own in the same folder and renamed into
place, and a failure leaves neither that name nor a changed file behind."""

import contextlib
import os
import tempfile


@contextlib.contextmanager
def staged(path, mode=None):
    """Yields a fresh path in path's folder for the caller to write; when the block ends
    without an exception it is renamed to path (with mode, if given), else removed."""
    folder, name = os.path.split(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".part", dir=folder)
    os.close(handle)
    try:
        yield temporary
        if mode is not None:
            os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise


def write_bytes(path, data, mode=None):
    """Writes data as the file path, whole or not at all."""
    with staged(path, mode) as temporary:
        with open(temporary, "wb") as f:
            f.write(data)


def write_if_changed(path, data, mode=None):
    """Writes data as path unless the file already holds exactly that (its time then stays,
    so nothing that depends on it is made again); returns whether it wrote."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except OSError:
        pass
    write_bytes(path, data, mode)
    return True
