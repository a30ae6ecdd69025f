"""Checks of the core metadata (a wheel's METADATA, the sdist's PKG-INFO) and of a wheel's
WHEEL file against what the build writes. Both are read with the standard library's
email.parser, as the formats are email headers."""

import email.parser
import email.policy
import os

from qorvix_tools import tables, wheel_meta


def fields(text):
    """({key: [values]} of the headers, a key may repeat (Tag, Classifier); the body)."""
    message = email.parser.Parser(policy=email.policy.compat32).parsestr(text)
    found = {}
    for key, value in message.items():
        found.setdefault(key, []).append(value)
    return found, message.get_payload()


def metadata_faults(text, t, version):
    """How core metadata differs from what the build writes (t None: the source distribution's)."""
    faults = []
    meta, body = fields(text)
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
    if body != wheel_meta.description():
        faults.append("METADATA description differs from %s" % os.path.relpath(wheel_meta.DESCRIPTION_FILE, tables.ROOT))
    return faults


def wheel_file_faults(text, t):
    """How a wheel's WHEEL file differs from what the build writes for target t."""
    faults = []
    wheel_fields, _ = fields(text)
    for key, want in (("Wheel-Version", ["1.0"]), ("Root-Is-Purelib", ["false"])):
        if wheel_fields.get(key) != want:
            faults.append("WHEEL says %s: %s, expected %s" % (key, wheel_fields.get(key), want[0]))
    if not wheel_fields.get("Generator"):
        faults.append("WHEEL has no Generator line")
    if sorted(wheel_fields.get("Tag", [])) != sorted(wheel_meta.tags(t)):
        faults.append("WHEEL tags %s do not match the file name's %s" % (wheel_fields.get("Tag", []), wheel_meta.tags(t)))
    return faults
