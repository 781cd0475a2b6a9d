"""collect: what a phone holds, as the tool and this script read it, taken
into one plain-text file (fieldkit/fileformat.py) that --sim FILE makes a
simulated phone of. The phone is only read, in one adb call."""

import datetime
import errno
import os
import re
import stat
import tempfile

from vqrdeploy import version
from vqrdeploy.fieldkit import fileformat, redact
from vqrdeploy.shown import nextcommands
from vqrdeploy.text import Failed, printable
from vqrdeploy.running.backup import write_new
from vqrdeploy.command import Command
from vqrdeploy.fieldkit.kitparts import LIST_FILE_CMD, PARTS, read_parts
from vqrdeploy.android.rules import game_names

FOLDER = "velquor-collect"


def kept_names(parts, gamelist_path):
    """The games whose names a redacted file keeps: the given list's, else the phone's."""
    if gamelist_path:
        with open(gamelist_path, encoding="utf-8", errors="surrogateescape") as f:
            return game_names(f.read())
    label = next(label for label in PARTS if PARTS[label][0] == LIST_FILE_CMD)
    return game_names(parts[label].text)


# What --redact leaves out besides the names: free text the replay never
# reads, said in the file.
LEFT_OUT = ("the game list's comments are blanked (each kept as '#', so lines keep their "
            "numbers), and where a link stands at the game list's path its target is left out")


def redacted(parts, serial, gamelist_path):
    list_label = next(label for label in PARTS if PARTS[label][0] == LIST_FILE_CMD)
    loose = [label for label in PARTS if label.startswith(("settings", "getprop ro.gfx"))]
    loose.append(list_label)
    texts, table = redact.redact({k: p.text for k, p in parts.items()}, loose,
                                 kept_names(parts, gamelist_path), serial)
    # A comment may hold a name, an address, a network's name; the tool
    # skips it, and a link's target is never opened.
    texts[list_label] = re.sub(r"(?m)^(\s*#).*$", r"\1", texts[list_label])
    type_label = next(label for label in PARTS if PARTS[label][0].startswith("ls -ld "))
    texts[type_label] = re.sub(r" -> .*$", " -> (left out)", texts[type_label], flags=re.M)
    return {k: fileformat.Part(texts[k], p.status) for k, p in parts.items()}, len(table)


def default_base(serial, now):
    safe = re.sub(r"[^A-Za-z0-9._-]", "_", serial).lstrip(".") or "phone"
    return os.path.join(FOLDER, "%s-%s" % (safe, now.strftime("%Y%m%d-%H%M%S")))


def save_new(base, text):
    """Writes the file under a name no other file has (base.txt, base-2.txt,
    ...): phones collected at once in the same second, or whose serials
    read alike, each keep their own; the path written."""
    os.makedirs(os.path.dirname(base) or ".", exist_ok=True)
    return write_new(base, text.encode("utf-8", "surrogateescape"))


def save_to(path, text):
    """Writes the file -o names. A regular file is replaced whole or not at
    all; whatever else stands there (a device, a pipe, /dev/stdout, the file
    a link names) is written into as the shell's > writes into it, never
    renamed over."""
    data = text.encode("utf-8", "surrogateescape")
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        st = None
    if st is not None and not stat.S_ISREG(st.st_mode):
        if stat.S_ISFIFO(st.st_mode):
            # A pipe with no reader would hold the command for ever.
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            os.set_blocking(fd, True)
        else:
            fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        return
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".collect-")
    # As any file the user writes, not mkstemp's owner-only mode.
    mask = os.umask(0)
    os.umask(mask)
    try:
        os.fchmod(fd, 0o666 & ~mask)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def collect(serial, gamelist_path, output, redacting):
    out = serial.session.out
    parts = read_parts(serial)
    now = datetime.datetime.now(datetime.timezone.utc)
    shown_serial, count = serial, 0
    if redacting:
        parts, count = redacted(parts, serial, gamelist_path)
        shown_serial = redact.SERIAL
    path = output or default_base(shown_serial, now) + ".txt"
    notes = ["written by " + version.line()]
    if redacting:
        notes.append("redacted with the game list's names (kept as they are): %s" % (
            ", ".join(kept_names(parts, gamelist_path)) or "none"))
        notes.append("redacted also: " + LEFT_OUT)
    text = fileformat.write(now.strftime("%Y-%m-%d %H:%M:%S UTC"), shown_serial, parts, redacting,
                            notes)
    try:
        if output:
            save_to(output, text)
        else:
            path = save_new(default_base(shown_serial, now), text)
    except OSError as e:
        why = "no program reads that pipe" if e.errno == errno.ENXIO else e.strerror
        raise Failed("%s: could not write %s: %s; give another path with -o"
                     % (serial, printable(path), why))
    print("collected: %s" % printable(path), file=out)
    if redacting:
        print("redacted: %d package name(s) not in the game list, and the serial, are "
              "stand-ins" % count, file=out)
    print("replay it: %s" % nextcommands.words(["scripts/deploy", "plan", "--sim", path]), file=out)
    return 0


def same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


class Collect(Command):
    name = "collect"
    help = ("write what the phone holds, as run, plan, status and try-angle read it, "
            "into one file, changing nothing")
    gamelist_help = "with --redact: the game list whose names the file keeps"

    def add_options(self, ap):
        ap.add_argument("-o", metavar="FILE", dest="output",
                        help="the file to write (default: "
                             "./velquor-collect/SERIAL-DATE-TIME.txt)")
        ap.add_argument("--redact", action="store_true",
                        help="replace the serial and every package name not in "
                             "the game list by stand-ins, to share the file")

    def check(self, ap, opts):
        if opts.output == "":
            ap.error("-o '' names no file; give the path to write")
        if opts.output and opts.gamelist and same_file(opts.output, opts.gamelist):
            ap.error("-o %s is the game list given: the collected file would replace it; "
                     "give another path" % printable(opts.output))
        if opts.gamelist is not None and not opts.redact:
            ap.error("collect takes a game list only with --redact (the games whose names "
                     "it keeps); the file holds the phone's own list")

    def at_once(self, opts):
        # One -o file takes one phone: the next is refused, so in turn.
        return not opts.output

    def execute(self, session, opts, serial):
        written = getattr(opts, "collected_to", {})
        if opts.output and written.get(opts.output, serial) != serial:
            raise Failed("%s: -o %s already holds phone %s; with several phones give no -o (each "
                         "gets its own file in ./%s) or choose one with -s"
                         % (serial, printable(opts.output), written[opts.output], FOLDER))
        status = collect(serial, opts.gamelist, opts.output, opts.redact)
        if opts.output:
            written[opts.output] = serial
            opts.collected_to = written
        return status
