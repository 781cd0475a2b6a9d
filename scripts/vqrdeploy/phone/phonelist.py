"""The phone's own game list in a backup: what stood at its path (a file
and its bytes, a link and its target, nothing, or another kind of file),
read with the settings, kept as one backup line, and put back by the
restore. A run pushes a list only over a file, a link or nothing, so only
those ever need putting back."""

import json
import os
import tempfile

from vqrdeploy.phone.adbio import adb, read_all
from vqrdeploy.text import Failed, decode, encode, printable, quote
from vqrdeploy.phone.state import LIST_FILE_CMD, LIST_TYPE_CMD
from vqrdeploy.android.rules import (LIST_KINDS, PHONE_GAME_LIST, list_kind, split_status,
                                     with_status)

KEY = ("gamelist", PHONE_GAME_LIST)
# What stands there, the link's target, and a file's bytes with cat's exit
# status (which a file that cannot be read fails).
READS = [LIST_TYPE_CMD, "readlink %s 2>/dev/null" % PHONE_GAME_LIST, with_status(LIST_FILE_CMD)]
PUSHED_OVER = (None, "file", "link")


def form(serial, outs):
    """(kind, data) from the outputs of READS: kind as rules.list_kind names
    it, data a file's bytes or a link's target, else None."""
    listed, target, content = outs
    kind = list_kind(listed)
    if kind == "link":
        return kind, target[:-1] if target.endswith("\n") else target
    if kind == "file":
        data, status = split_status(content)
        if status != 0:
            raise Failed("%s: %s on the phone could not be read" % (serial, PHONE_GAME_LIST))
        return kind, encode(data)
    return kind, None


def line(found):
    """The backup line of a form. A file's bytes are JSON text with every
    byte that is not printable ASCII escaped, so that any bytes pass."""
    kind, data = found
    if kind == "file":
        return "gamelist file %s" % json.dumps(decode(data))
    if kind == "link":
        return "gamelist link %s" % json.dumps(data)
    return "gamelist %s" % (kind or "none").replace(" ", "-")


def parse(text):
    """The form of a backup line's words after "gamelist", or None."""
    kind, _, value = text.partition(" ")
    if kind in ("file", "link"):
        try:
            data = json.loads(value)
        except ValueError:
            return None
        if not isinstance(data, str):
            return None
        return kind, encode(data) if kind == "file" else data
    kind = None if kind == "none" else kind.replace("-", " ")
    known = kind is None or kind in LIST_KINDS.values() or kind == "special file"
    return (kind, None) if known and not value else None


def describe(found):
    kind, data = found
    if kind == "file":
        return "a file of %d bytes" % len(data)
    if kind == "link":
        return "a link to %s" % printable(data)
    return "nothing" if kind is None else "a " + kind


def put_back(serial, saved):
    """Puts the saved form back where a run can have changed it, and reads
    it back; None when it already stood so, else whether it does now."""
    now = form(serial, read_all(serial, READS))
    if now == saved:
        return None
    if saved[0] not in PUSHED_OVER or now[0] not in PUSHED_OVER:
        raise Failed("%s: %s on the phone is %s, the backup holds %s; a run puts a list only "
                     "over a file, a link or nothing, so this was not its doing and was left as "
                     "it is" % (
                         serial, PHONE_GAME_LIST, describe(now), describe(saved)))
    kind, data = saved
    if kind == "file":
        with tempfile.TemporaryDirectory(prefix="vqr_list_") as tmp:
            local = os.path.join(tmp, "gamelist.txt")
            with open(local, "wb") as f:
                f.write(data)
            adb(serial, "push", local, PHONE_GAME_LIST)
    else:
        line = "rm -f %s" % PHONE_GAME_LIST
        if kind == "link":
            line += " && ln -s %s %s" % (quote(data), PHONE_GAME_LIST)
        adb(serial, "shell", line)
    return form(serial, read_all(serial, READS)) == saved
