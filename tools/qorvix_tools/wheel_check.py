"""Checks a finished wheel: archive, name, .dist-info texts, RECORD, and the deliverable inside."""

import base64
import csv
import hashlib
import io
import os
import re
import tempfile
import zipfile

from . import bounded_read, tables, wheel_elf, wheel_meta, wheel_pe, wheel_pack

_NAME = re.compile(r"^%s-(?P<version>[^-]+)-(?P<py>[^-]+)-(?P<abi>[^-]+)-(?P<plat>[^-]+)\.whl$"
                   % wheel_meta.DIST_NAME)


def record_hash(data):
    digest = hashlib.sha256(data).digest()
    return "sha256=" + base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def target_of_name(name):
    """The target a wheel file name's tags stand for, or None."""
    m = _NAME.match(name)
    return _target_for(m.group("py"), m.group("abi"), m.group("plat")) if m else None


def version_of_name(name):
    m = _NAME.match(name)
    return m.group("version") if m else None


def _target_for(python_tag, abi_tag, platform_tags):
    for t in tables.targets():
        if (t.python_tag, t.abi_tag, t.platform_tags) == (python_tag, abi_tag, platform_tags):
            return t
    return None


def _fields(text):
    """'Key: value' lines up to the first empty one; a key may repeat (Tag, Classifier)."""
    fields = {}
    for line in text.split("\n\n", 1)[0].splitlines():
        key, sep, value = line.partition(": ")
        if sep:
            fields.setdefault(key, []).append(value)
    return fields


def metadata_faults(text, t, version):
    """How core metadata differs from what the build writes (t None: the source distribution's)."""
    faults = []
    meta = _fields(text)
    expected = {"Metadata-Version": "2.1", "Name": wheel_meta.DIST_NAME, "Version": version,
                "Requires-Python": wheel_meta.requires_python(t),
                "Description-Content-Type": wheel_meta.DESCRIPTION_CONTENT_TYPE}
    for key, want in expected.items():
        if meta.get(key) != [want]:
            faults.append("METADATA says %s: %s, expected %s" % (key, meta.get(key), want))
    if not meta.get("Summary"):
        faults.append("METADATA has no Summary")
    if meta.get("Classifier") != wheel_meta.classifiers():
        faults.append("METADATA classifiers %s, expected %s" % (meta.get("Classifier"), wheel_meta.classifiers()))
    if "License" in meta:
        faults.append("METADATA has a License field, but no licence has been chosen")
    body = text.split("\n\n", 1)[1] if "\n\n" in text else ""
    if body != wheel_meta.description():
        faults.append("METADATA description differs from %s" % os.path.relpath(wheel_meta.DESCRIPTION_FILE, tables.ROOT))
    return faults


def _check_record(contents, record_name):
    faults = []
    try:
        rows = list(csv.reader(io.StringIO(contents[record_name].decode("utf-8"))))
    except (UnicodeDecodeError, csv.Error) as e:
        return ["%s cannot be read (%s)" % (record_name, e)]
    listed = {}
    for row in rows:
        if len(row) != 3:
            faults.append("%s has a malformed row %r" % (record_name, row))
            continue
        if row[0] in listed:
            faults.append("%s lists %s twice" % (record_name, row[0]))
        listed[row[0]] = row
    for name, data in sorted(contents.items()):
        row = listed.pop(name, None)
        if row is None:
            faults.append("%s does not list %s" % (record_name, name))
        elif name == record_name:
            if row[1:] != ["", ""]:
                faults.append("%s gives a hash or size for itself" % record_name)
        elif row[1] != record_hash(data):
            faults.append("%s: hash in RECORD does not match the contents (%s, file has %s)"
                          % (name, row[1], record_hash(data)))
        elif row[2] != str(len(data)):
            faults.append("%s: size in RECORD is %s, file has %d bytes" % (name, row[2], len(data)))
    for name in sorted(listed):
        faults.append("%s lists %s, which the wheel does not hold" % (record_name, name))
    return faults


def _check_texts(contents, t, version, names):
    faults = []
    wheel_fields = _fields(contents[names.wheel].decode("utf-8", "replace"))
    for key, want in (("Wheel-Version", ["1.0"]), ("Root-Is-Purelib", ["false"])):
        if wheel_fields.get(key) != want:
            faults.append("WHEEL says %s: %s, expected %s" % (key, wheel_fields.get(key), want[0]))
    if not wheel_fields.get("Generator"):
        faults.append("WHEEL has no Generator line")
    if sorted(wheel_fields.get("Tag", [])) != sorted(wheel_meta.tags(t)):
        faults.append("WHEEL tags %s do not match the file name's %s"
                      % (wheel_fields.get("Tag", []), wheel_meta.tags(t)))
    faults += metadata_faults(contents[names.metadata].decode("utf-8", "replace"), t, version)
    return faults


def read_members(path):
    """{member name: contents} of the wheel at path, each member read back within the
    deliverables' limit with its CRC checked. Raises bounded_read.Unreadable naming the fault,
    or OSError where the file cannot be opened at all."""
    with bounded_read.open_regular(path) as f:
        try:
            archive = zipfile.ZipFile(f)
        except (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, OSError) as e:
            raise bounded_read.Unreadable("not a readable zip archive, truncated or corrupt (%s)" % e) from e
        with archive:
            return {info.filename: _read_member(archive, info) for info in archive.infolist()}


def _read_member(archive, info):
    try:
        return bounded_read.read_member(archive, info)
    except bounded_read.Unreadable:
        raise
    except Exception as e:  # zlib errors and the like surface as various types
        raise bounded_read.Unreadable("member %s is corrupt, it cannot be read back (%s: %s)"
                                      % (info.filename, type(e).__name__, e)) from e


def check_wheel(path, package_dir=None):
    """Every fault found in the wheel at path, each message naming the wheel; [] when sound."""
    faults = _faults(path, package_dir)
    return ["%s: %s" % (path, fault) for fault in faults]


def _faults(path, package_dir):
    m = _NAME.match(os.path.basename(path))
    if not m:
        return ["file name is not qorvix_nelt-<version>-<python>-<abi>-<platform>.whl"]
    version = m.group("version")
    t = _target_for(m.group("py"), m.group("abi"), m.group("plat"))
    if t is None:
        return ["tags %s-%s-%s name none of the targets" % (m.group("py"), m.group("abi"), m.group("plat"))]
    try:
        contents = read_members(path)
    except bounded_read.Unreadable as e:
        return [str(e)]
    except OSError as e:
        return ["not a readable zip archive, truncated or corrupt (%s)" % e]

    names = wheel_meta.member_names(t, version)
    library_name = names.library
    if set(contents) != set(names):
        return ["holds %s; expected exactly %s" % (sorted(contents), sorted(names))]

    faults = _check_record(contents, names.record)
    faults += _check_texts(contents, t, version, names)
    with tempfile.TemporaryDirectory() as scratch:
        library = os.path.join(scratch, tables.deliverable_name(t))
        with open(library, "wb") as f:
            f.write(contents[library_name])
        try:
            faults += [f.replace(library, library_name, 1)
                       for f in wheel_pack.deliverable_faults(t, library)]
        except (wheel_elf.NotAnElf, wheel_pe.NotAPe) as e:
            faults.append(str(e).replace(library, library_name, 1))
    if package_dir is not None:
        shipped = os.path.join(package_dir, tables.deliverable_name(t))
        try:
            same = bounded_read.read_regular(shipped) == contents[library_name]
        except (OSError, bounded_read.Unreadable) as e:
            faults.append("cannot compare with %s (%s)" % (shipped, e))
        else:
            if not same:
                faults.append("%s differs from %s" % (library_name, shipped))
    return faults
