"""What the summary of several phones says: a row for each phone adb
lists, what happened on it in at most a row's width, and the status the
whole command ends with."""

import collections
import re

from vqrdeploy.shown import table
from vqrdeploy.text import printable


def worst(statuses):
    """The exit status that says the most: an interruption, then a failure,
    then a run that changed less (2), then success."""
    rank = {0: 0, 2: 1, 1: 2}
    return max(statuses, key=lambda s: rank.get(s, 3), default=0)


# What a phone whose serial another phone shares is listed as: adb cannot
# tell the two apart (cheap phones' 0123456789ABCDEF), so neither is served.
SHARED_SERIAL = "another phone has this serial"


def told_apart(phones):
    """The phones as adb lists them, those that share a serial set aside."""
    count = collections.Counter(p.serial for p in phones)
    return [p._replace(state=SHARED_SERIAL) if count[p.serial] > 1 else p for p in phones]


def rows_of(phones, rows):
    """The summary's rows: (serial, model, release, status, backup, happened)."""
    out = []
    for p in phones:
        if p.state != "device":
            out.append((p.serial, p.model, None, 1, None,
                        "skipped: %s (not served)" % p.state))
        else:
            release, status, backup, happened = rows[p.serial]
            out.append((p.serial, p.model, release, status, backup, happened))
    return out


def show_summary(out, phones, rows):
    cells = [("serial", "model", "Android", "status", "backup", "what happened")]
    for serial, model, release, status, backup, happened in rows_of(phones, rows):
        cells.append(tuple(printable(c) for c in (
            serial, model or "-", release or "-", str(status), backup or "-", happened)))
    print("=== summary: %d phone(s)" % len(phones), file=out)
    table.show(out, cells)
    out.flush()


# The line a run that ended with status 2 gives about the writes the phone
# refused, and why.
REFUSED = re.compile(r"(?m)^deploy: .*?: (the phone refused to write [^:]*)")
# A row's "what happened" at most: the detail is in the phone's own output.
HAPPENED_WIDTH = 100


def short(text):
    """text cut to a row's width, at a word, where it is longer."""
    if len(text) <= HAPPENED_WIDTH:
        return text
    cut = text[:HAPPENED_WIDTH - len(" ... (above)")].rsplit(" ", 1)[0]
    return cut.rstrip(",;:") + " ... (above)"


def happened(status, rec, interrupted, err=""):
    """What the summary says of a phone its deploy served (err: what it
    wrote on standard error)."""
    if interrupted and status != 0:
        return short("interrupted; " + rec.get("left", "its output above says where it was left"))
    refused = REFUSED.search(err) if status == 2 else None
    if refused:
        return short("done, but %s (the cure above)" % refused.group(1))
    if "happened" in rec:
        return short(rec["happened"])
    return "done" if status == 0 else "failed with status %d (its output above)" % status
