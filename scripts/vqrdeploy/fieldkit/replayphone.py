"""--sim FILE: a collected file (scripts/deploy collect) made into a
simulated phone, kept under ./velquor-sim like a profile's. Only names the
file's checks allow become file names, so nothing is written outside the
simulated phone's folder."""

import hashlib
import os
import re
import stat
from collections import namedtuple

from sim import profile, simdevice
from vqrdeploy.fieldkit import fileformat, kitparts
from vqrdeploy.text import Failed, printable


def names_file(name):
    """Whether --sim names a collected file rather than a profile: a path
    that holds a slash or ends in .txt, or one that exists and names no
    profile (a folder or file in the working folder named like a profile
    does not take its place: ./NAME names it)."""
    if "/" in name or name.endswith(".txt"):
        return True
    return os.path.exists(name) and profile.find(name) is None


# Far above any phone's collected file (some 100 KiB to a few MiB).
MAX_SIZE = 32 << 20


# A collected file read: its parts (fileformat.Collected), the simulated
# phone they make (kitparts.FilePhone) and the sum of the file's bytes.
Loaded = namedtuple("Loaded", "collected phone digest")
# Where a file's simulated phone is kept, the file's sum, and maker(folder),
# which lays the phone out there and returns the warnings to show.
Placed = namedtuple("Placed", "folder digest maker")


def load(path):
    """The checked file, a Loaded; Failed names the line and what is
    wrong."""
    shown = printable(path)
    if os.path.isdir(path):
        raise Failed("%s is a folder, not a collected file; give the file scripts/deploy "
                     "collect wrote" % shown)
    try:
        # Opened without waiting (a pipe would hold deploy until a writer
        # came), then taken only as a regular file of a collected file's size.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        with os.fdopen(fd, "rb") as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode):
                raise Failed("%s is not a regular file (a pipe or a device, say); give the file "
                             "scripts/deploy collect wrote" % shown)
            data = f.read(MAX_SIZE + 1)
        if len(data) > MAX_SIZE:
            raise Failed("%s is over %d MiB, which no collected file is; give the file "
                         "scripts/deploy collect wrote" % (shown, MAX_SIZE >> 20))
    except FileNotFoundError:
        raise Failed("no collected file %s; scripts/deploy collect -o %s writes one from a "
                     "phone (a profile is named without a path: scripts/demo --list shows them)"
                     % (shown, shown))
    except OSError as e:
        raise Failed("cannot read %s: %s; give a readable collected file" % (shown, e.strerror))
    try:
        c = fileformat.read(data)
        kitparts.check(c)
        made = kitparts.device_of(c)
    except fileformat.Bad as e:
        raise Failed("%s %s; nothing was made" % (shown, e))
    return Loaded(c, made, hashlib.sha256(data).hexdigest())


def place(path, top):
    """Where and how the file's simulated phone is made, a Placed."""
    loaded = load(path)
    c, made = loaded.collected, loaded.phone
    stem = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(path))
    stem = (stem[:-4] if stem.endswith(".txt") else stem).lstrip(".") or "file"
    folder = os.path.join(top, "collected-" + stem)

    def maker(phone):
        device(os.path.join(phone, "sim"), made)
        game_list = os.path.join(phone, "fs", simdevice.GAME_LIST.lstrip("/"))
        os.makedirs(os.path.dirname(game_list))
        simdevice.make_at(game_list, made.game_list)
        return c.warnings + made.warnings

    return Placed(folder, loaded.digest, maker)


def device(root, made):
    """The simulated device of a loaded file (load()'s FilePhone) in root."""
    dev = simdevice.Device(root, simdevice.Phone(**made.device))
    if made.listing_fails:
        with open(os.path.join(dev.state, "settings_list"), "w") as f:
            f.write("fails")
    return dev


def same_file(folder, digest, path):
    """Refuses a simulated phone made from another version of the file."""
    mark = os.path.join(folder, "collected.sha256")
    with open(mark) as f:
        if f.read().strip() != digest:
            raise Failed("%s was made from another %s (the file changed since); remove that "
                         "folder to replay the file afresh" % (folder, printable(path)))


def remember(folder, digest):
    with open(os.path.join(folder, "collected.sha256"), "w") as f:
        f.write(digest + "\n")
