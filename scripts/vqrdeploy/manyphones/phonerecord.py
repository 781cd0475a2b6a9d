"""What happened on one phone, for the summary of a command served on several
phones at once. Each phone's work there is a deploy of its own (serving.py),
which records, in the JSON file $VQR_OUTCOME names, what the summary shows
of it: the Android release, the backup, what happened, and where the phone
is left should the work stop now. Its session holds the Record (cli.main
reads the variable once); without the variable (a deploy on one phone)
nothing is recorded."""

import json
import os

VARIABLE = "VQR_OUTCOME"


class Record:
    """The record of one phone's deploy, in the file at path (None: none)."""

    def __init__(self, path):
        self.path = path or None

    def add(self, **fields):
        """Adds the fields to the record; each write replaces the file whole,
        so the summary never reads half of one."""
        if not self.path:
            return
        now = read(self.path)
        now.update(fields)
        try:
            with open(self.path + ".new", "w") as f:
                json.dump(now, f)
            os.replace(self.path + ".new", self.path)
        except OSError:
            # The record only feeds the summary; the phone's work goes on.
            pass

    def read(self):
        return read(self.path) if self.path else {}


def read(path):
    """The record a phone's deploy left, {} when it left none."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}
