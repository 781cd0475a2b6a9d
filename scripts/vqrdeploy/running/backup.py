"""The backup taken before every run, and putting one back."""

import datetime
from collections import namedtuple
import errno
import json
import os
import re

from vqrdeploy import interrupts
from vqrdeploy.phone import phonelist
from vqrdeploy.phone.adbio import shell
from vqrdeploy.text import Failed, encode, printable, quote
from vqrdeploy.phone.state import read_state
from vqrdeploy.android.rules import KNOWN, PKGS, VALUES

BACKUP_HEAD = """\
# Velquor backup: the global settings, the game list (gamelist line) and the
# property a run may change, as before the run. Values are in double quotes
# with backslash escapes; "unset" marks a key that did not exist. The line
# "end 7 keys" is written last: a file without it was cut short.
# Put them back with: scripts/deploy restore THIS_FILE
"""
END_LINE = "end %d keys" % len(KNOWN)


def show_value(value):
    """A value in double quotes with JSON's escapes, the controls JSON leaves
    as they are (DEL and C1) escaped too, so that it reaches a terminal as it
    is and no escape is escaped twice."""
    if value is None:
        return "unset"
    return re.sub("[\x7f-\x9f]", lambda m: "\\u%04x" % ord(m.group()),
                  json.dumps(value, ensure_ascii=False))


def unsavable(value):
    """Why a value cannot pass a backup file and the phone's shell exactly, or
    None: a NUL ends a command's argument, and bytes that are not UTF-8 have
    no form in the file (a phone's settings and properties are UTF-8)."""
    if value is None:
        return None
    if "\0" in value:
        return "holds a NUL byte"
    if any(0xD800 <= ord(c) <= 0xDFFF for c in value):
        return "holds bytes that are not UTF-8"
    return None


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


# A backup taken: the state saved (read_state's) and the file's path.
Saved = namedtuple("Saved", "state path")


def backup(serial, folder):
    """Saves what a run may change to a new file in folder, a Saved."""
    out = serial.session.out
    state, outs = read_state(serial, ["getprop ro.build.version.release 2>/dev/null"] +
                             phonelist.READS)
    serial.session.record(release=outs[0].strip() or None)
    listed = phonelist.form(serial, outs[1:])
    for (kind, name), value in state.items():
        why = unsavable(value)
        if why:
            raise Failed("%s: %s %s %s (%s), which a backup cannot put back exactly"
                         % (serial, kind, name, why, printable(value)))
    now = datetime.datetime.now(datetime.timezone.utc)
    lines = [BACKUP_HEAD, "serial %s\n" % json.dumps(serial, ensure_ascii=False),
             "taken %s\n" % json.dumps(now.strftime("%Y-%m-%d %H:%M:%S UTC"))]
    for (kind, name), value in state.items():
        if kind == "property":
            lines.append(phonelist.line(listed) + "\n")
        lines.append("%s %s %s\n" % (kind, name, show_value(value)))
    lines.append(END_LINE + "\n")
    base = os.path.join(folder, "%s-%s" % (re.sub(r"[^A-Za-z0-9._-]", "_", serial),
                                           now.strftime("%Y%m%d-%H%M%S")))
    try:
        os.makedirs(folder, exist_ok=True)
        path = write_new(base, encode("".join(lines)))
    except OSError as e:
        raise Failed("%s: cannot write a backup in %s: %s" % (serial, folder, e.strerror))
    print("backup: %s" % path, file=out)
    serial.session.record(backup=path)
    return Saved(state, path)


BACKUP_LINE = re.compile(r'^(serial|taken) (".*")$|^(setting|property) (\S+) (unset|".*")$')


def parse_backup_line(line):
    """(word, key, value) of one line, or None for a line no backup holds."""
    if line == END_LINE:
        return "end", None, None
    if line.startswith("gamelist "):
        found = phonelist.parse(line[len("gamelist "):])
        return None if found is None else ("gamelist", None, found)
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


def file_lines(err, path, data):
    """The file's lines, without what editors add harmlessly: a byte order
    mark, CR LF line ends (no value holds a raw CR: it is escaped)."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if b"\r\n" in data:
        err.write("deploy: %s has CR LF line ends (as Windows editors write them); "
                  "they are read as plain line ends\n" % printable(path))
    return [raw[:-1] if raw.endswith(b"\r") else raw for raw in data.split(b"\n")]


def parse_backup(err, path):
    """The serial and every key of a whole backup file. Anything short of
    that is refused before a single write: one serial line, each key exactly
    once, values the phone can take, and the closing line last. A file
    written before backups had the closing line passes with all its keys.
    The phone's game list (phonelist) is in the state under phonelist.KEY
    where the backup holds it (those taken before it did do not)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Failed("cannot read the backup %s: %s" % (path, e.strerror))

    def refuse(what):
        raise Failed("%s %s; nothing was restored (a whole backup has one serial line, each "
                     "key once and '%s' last)" % (path, what, END_LINE))
    serial = None
    state = {}
    seen = {}
    ended = None
    for n, raw in enumerate(file_lines(err, path, data), 1):
        if b"\0" in raw:
            refuse("line %d holds a NUL byte" % n)
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            refuse("line %d holds a byte that is not UTF-8" % n)
        if not line.strip() or line.startswith("#"):
            continue
        if ended:
            refuse("has line %d after its closing line '%s'" % (n, END_LINE))
        entry = parse_backup_line(line)
        if entry is None:
            refuse("line %d is not a line of a velquor backup: %s" % (n, printable(line)))
        word, key, value = entry
        label = " ".join(key) if key else word
        if label in seen:
            refuse("has two %s lines (lines %d and %d)" % (label, seen[label], n))
        seen[label] = n
        why = unsavable(value) if word != "gamelist" else None
        if why:
            refuse("line %d %s" % (n, why))
        if word == "serial":
            serial = value
        elif word == "end":
            ended = n
        elif word == "gamelist":
            state[phonelist.KEY] = value
        elif word == "key":
            # A property cannot be removed: empty reads as unset.
            state[key] = None if key[0] == "property" and value == "" else value
    missing = [" ".join(k) for k in KNOWN if k not in state]
    if serial is None:
        refuse("has no serial line: it is not a velquor backup")
    if missing:
        refuse("was cut short or edited: no line for %s%s" % (
            ", ".join(missing), "" if ended else ", and no closing line '%s'" % END_LINE))
    return serial, state


# A command line longer than this sends its value through adb's standard
# input instead: this computer too passes no argument over 128 KiB to adb.
LONG_LINE = 32768


def write_key(serial, kind, name, value):
    """Puts one saved value back on the phone; returns adb's exit status."""
    if kind == "property":
        # A property cannot be removed; empty is how getprop shows unset.
        line = "setprop %s %s" % (name, quote(value or ""))
    elif value is None:
        line = "settings delete global " + name
    else:
        line = "settings put global %s %s" % (name, quote(value))
        if len(line) > LONG_LINE:
            # The dot keeps the value's own closing line feeds from $(...).
            return shell(serial, 'v="$(cat; echo .)"; settings put global %s "${v%%.}"' % name,
                         data=encode(value))
    return shell(serial, line)


# The ANGLE pair: Android reads the two lists together, so they are written
# as one step.
PAIR = [("setting", PKGS), ("setting", VALUES)]


def write_together(serial, keys, values, current, written=None):
    """Writes each key of keys (kind, name) to values[key], in order, as one
    step no signal cuts in two; where the phone refuses one, those written
    before it are put back to current. Each key written is added to written
    as it is (so that a signal raised at the step's end finds it there), and
    taken out again when put back. Returns (the refused key or None, its
    exit status)."""
    written = [] if written is None else written
    done = []
    with interrupts.held():
        for key in keys:
            status = write_key(serial, *key, values[key])
            if status != 0:
                for k in done:
                    if write_key(serial, *k, current[k]) == 0:
                        written.remove(k)
                return key, status
            done.append(key)
            written.append(key)
    return None, 0
