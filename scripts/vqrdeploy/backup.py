"""The backup taken before every run, and putting one back."""

import datetime
import errno
import json
import os
import re
import sys

from adbio import Failed, encode, quote, shell
from phone import BACKEND_PROP, SETTING_KEYS, read_state

BACKUP_HEAD = """\
# Velquor backup: the global settings and the property a run may change, as
# they were before the run. Values are in double quotes with backslash
# escapes; "unset" marks a key that did not exist.
# Put them back with: scripts/deploy --restore THIS_FILE
"""


def show_value(value):
    return "unset" if value is None else json.dumps(value, ensure_ascii=False)


def write_new(base, data):
    """Writes data to the first free name of base.txt, base-2.txt, ...; a file
    that could not be written whole is removed again."""
    for n in range(1, 100):
        path = base + ("" if n == 1 else "-%d" % n) + ".txt"
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            continue
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
        except OSError:
            os.remove(path)
            raise
        return path
    raise OSError(errno.EEXIST, "no free file name")


def backup(serial, folder):
    """Saves what a run may change to a new file in folder; returns the
    state saved and the file's path."""
    state = read_state(serial)[0]
    now = datetime.datetime.now(datetime.timezone.utc)
    lines = [BACKUP_HEAD, "serial %s\n" % json.dumps(serial, ensure_ascii=False),
             "taken %s\n" % json.dumps(now.strftime("%Y-%m-%d %H:%M:%S UTC"))]
    for (kind, name), value in state.items():
        lines.append("%s %s %s\n" % (kind, name, show_value(value)))
    base = os.path.join(folder, "%s-%s" % (re.sub(r"[^A-Za-z0-9._-]", "_", serial),
                                           now.strftime("%Y%m%d-%H%M%S")))
    try:
        os.makedirs(folder, exist_ok=True)
        path = write_new(base, encode("".join(lines)))
    except OSError as e:
        raise Failed("%s: cannot write a backup in %s: %s" % (serial, folder, e.strerror))
    print("backup: %s" % path)
    return state, path


KNOWN = {("setting", k) for k in SETTING_KEYS} | {("property", BACKEND_PROP)}
BACKUP_LINE = re.compile(r'^(serial|taken) (".*")$|^(setting|property) (\S+) (unset|".*")$')


def parse_backup_line(line):
    """(word, key, value) of one line, or None for a line no backup holds."""
    m = BACKUP_LINE.match(line)
    if not m:
        return None
    word, key, text = (m.group(1), None, m.group(2)) if m.group(1) else \
        ("key", (m.group(3), m.group(4)), m.group(5))
    if key is not None and key not in KNOWN:
        return None
    if text == "unset":
        return word, key, None
    try:
        value = json.loads(text)
    except ValueError:
        return None
    return (word, key, value) if isinstance(value, str) else None


def parse_backup(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError as e:
        raise Failed("cannot read the backup %s: %s" % (path, e.strerror))
    serial = None
    state = {}
    for n, line in enumerate(text.split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        entry = parse_backup_line(line)
        if entry is None or entry[1] in state:
            raise Failed("%s line %d is not a line of a velquor backup: %s" % (path, n, line))
        word, key, value = entry
        if word == "serial":
            serial = value
        elif word == "key":
            state[key] = value
    if serial is None or not state:
        raise Failed("%s is not a velquor backup (no serial or no saved key)" % path)
    return serial, state


def write_key(serial, kind, name, value):
    """Puts one saved value back on the phone; returns adb's exit status."""
    if kind == "property":
        # A property cannot be removed; empty is how getprop shows unset.
        line = "setprop %s %s" % (name, quote(value or ""))
    elif value is None:
        line = "settings delete global " + name
    else:
        line = "settings put global %s %s" % (name, quote(value))
    return shell(serial, line)


def restore(path, serial, force):
    saved_serial, state = parse_backup(path)
    target = serial or saved_serial
    if target != saved_serial and not force:
        raise Failed("%s is a backup of %s, not of %s; add --force to restore it there"
                     % (path, saved_serial, target))
    # Only what differs is written, so a property left unset stays unset;
    # reading first also finds an unreachable phone before any write.
    current = read_state(target)[0]
    differ = [key for key in state if current[key] != state[key]]
    for kind, name in differ:
        status = write_key(target, kind, name, state[(kind, name)])
        if status != 0:
            sys.stderr.write("deploy: %s: writing %s %s ended with status %d\n"
                             % (target, kind, name, status))
    now = read_state(target)[0]
    missed = [key for key in state if now.get(key) != state[key]]
    for kind, name in missed:
        sys.stderr.write("deploy: %s: %s %s did not come back: saved %s, reads %s\n" % (
            target, kind, name, show_value(state[(kind, name)]), show_value(now[(kind, name)])))
    if missed:
        return 1
    print("restored %s from %s: %d of %d keys written, all read back as saved"
          % (target, path, len(differ), len(state)))
    return 0
