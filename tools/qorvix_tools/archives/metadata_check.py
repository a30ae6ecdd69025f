"""Checks of the core metadata (a wheel's METADATA, the sdist's PKG-INFO) and of a wheel's
WHEEL file against what the build writes. Both are read with the standard library's
email.parser, as the formats are email headers."""

import email.parser
import email.policy
import os

from qorvix_tools import paths
from qorvix_tools.packaging import metadata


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
    expected = {"Metadata-Version": "2.1", "Name": metadata.DIST_NAME, "Version": version,
                "Requires-Python": metadata.requires_python(t),
                "Description-Content-Type": metadata.DESCRIPTION_CONTENT_TYPE}
    for key, want in expected.items():
        if meta.get(key) != [want]:
            faults.append("METADATA says %s: %s, expected %s" % (key, meta.get(key), want))
    if not meta.get("Summary"):
        faults.append("METADATA has no Summary")
    if meta.get("Classifier") != metadata.classifiers():
        faults.append("METADATA classifiers %s, expected %s" % (meta.get("Classifier"), metadata.classifiers()))
    if "License" in meta:
        faults.append("METADATA has a License field, but no licence has been chosen")
    if body != metadata.description():
        faults.append("METADATA description differs from %s" % os.path.relpath(metadata.DESCRIPTION_FILE, paths.ROOT))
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
    if sorted(wheel_fields.get("Tag", [])) != sorted(metadata.tags(t)):
        faults.append("WHEEL tags %s do not match the file name's %s" % (wheel_fields.get("Tag", []), metadata.tags(t)))
    return faults
