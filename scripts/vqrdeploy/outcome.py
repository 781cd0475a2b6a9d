"""What happened on one phone, for the summary of a command served on several
phones at once. Each phone's work there is a deploy of its own (many.py),
which records here, in the JSON file $VQR_OUTCOME names, what the summary
shows of it: the Android release, the backup, what happened, and where the
phone is left should the work stop now. Without the variable (a deploy on
one phone) nothing is recorded."""

import json
import os

VARIABLE = "VQR_OUTCOME"


def record(**fields):
    """Adds the fields to the phone's record; each write replaces the file
    whole, so the summary never reads half of one."""
    path = os.environ.get(VARIABLE)
    if not path:
        return
    now = read(path)
    now.update(fields)
    try:
        with open(path + ".new", "w") as f:
            json.dump(now, f)
        os.replace(path + ".new", path)
    except OSError:
        # The record only feeds the summary; the phone's work goes on.
        pass


def read(path):
    """The record a phone's deploy left, {} when it left none."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}
