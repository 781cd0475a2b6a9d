"""The sync service of a simulated phone's adb daemon: STAT and STA2/LST2,
LIST, SEND (a push) and RECV (a pull), as adbd answers them. Only the
phone's /data/local/tmp and /sdcard are reached, as the shell user reaches
them; elsewhere a push is refused and a stat finds nothing."""

import errno
import os
import struct

from sim import adbwire

ROOTS = ("/data/local/tmp", "/sdcard")
CHUNK = 64 * 1024


class Requests:
    """The host's sync requests, read from the stream whatever its WRTEs."""

    def __init__(self, stream):
        self.stream, self.buffer = stream, b""

    def take(self, n):
        while len(self.buffer) < n:
            data = self.stream.read()
            if not data:
                raise EOFError
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def next(self):
        """(id, the second word) of the next request."""
        head = self.take(8)
        return head[:4], struct.unpack("<I", head[4:])[0]


def reachable(path):
    path = os.path.normpath(path)
    return any(path == r or path.startswith(r + "/") for r in ROOTS)


def stat_v1(path):
    try:
        st = os.lstat(path) if reachable(path) else None
    except OSError:
        st = None
    if st is None:
        return struct.pack("<3I", 0, 0, 0)
    return struct.pack("<3I", st.st_mode, st.st_size & 0xffffffff, int(st.st_mtime))


def stat_v2(path, follow):
    err, st = 0, None
    if not reachable(path):
        err = errno.ENOENT
    else:
        try:
            st = os.stat(path) if follow else os.lstat(path)
        except OSError as e:
            err = e.errno
    if st is None:
        return struct.pack("<I2Q4IQ3q", err, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    return struct.pack("<I2Q4IQ3q", 0, st.st_dev, st.st_ino, st.st_mode, st.st_nlink,
                       st.st_uid, st.st_gid, st.st_size, int(st.st_atime), int(st.st_mtime),
                       int(st.st_ctime))


def listing(stream, path):
    names = sorted(os.listdir(path)) if reachable(path) and os.path.isdir(path) else []
    for name in names:
        try:
            st = os.lstat(os.path.join(path, name))
        except OSError:
            continue
        raw = name.encode("utf-8", "surrogateescape")
        stream.write(b"DENT" + struct.pack("<4I", st.st_mode, st.st_size & 0xffffffff,
                                           int(st.st_mtime), len(raw)) + raw)
    stream.write(b"DONE" + struct.pack("<4I", 0, 0, 0, 0))


def receive(requests, target, phone):
    """A push: the data taken whole, then written where it goes. The
    answer's FAIL message, or None for OKAY."""
    path, _, mode = target.rpartition(",")
    data = []
    while True:
        ident, length = requests.next()
        if ident == b"DATA":
            data.append(requests.take(length))
        elif ident == b"DONE":
            break
        else:
            return "invalid data message"
    refused = phone.entry().get("refuse_push")
    if refused:
        return refused
    if not reachable(path):
        return "couldn't create file: Read-only file system"
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path) and not os.path.isdir(path):
            os.unlink(path)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                     (int(mode) if mode.isdigit() else 0o644) & 0o777)
    except OSError as e:
        return "couldn't create file: %s" % os.strerror(e.errno)
    with os.fdopen(fd, "wb") as f:
        for chunk in data:
            f.write(chunk)
    return None


def send_file(stream, path):
    try:
        if not reachable(path):
            raise OSError(errno.ENOENT, os.strerror(errno.ENOENT))
        with open(path, "rb") as f:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                stream.write(adbwire.sync(b"DATA", chunk))
    except OSError as e:
        stream.write(adbwire.sync(b"FAIL", ("open failed: %s" % os.strerror(e.errno)).encode()))
        return
    stream.write(adbwire.sync_word(b"DONE", 0))


def serve(phone, stream):
    requests = Requests(stream)
    try:
        while True:
            ident, length = requests.next()
            if ident == b"QUIT":
                return
            path = requests.take(length).decode("utf-8", "surrogateescape")
            if ident == b"STAT":
                stream.write(b"STAT" + stat_v1(path))
            elif ident in (b"STA2", b"LST2"):
                stream.write(ident + stat_v2(path, ident == b"STA2"))
            elif ident == b"LIST":
                listing(stream, path)
            elif ident == b"SEND":
                phone.log("push", path.rpartition(",")[0])
                failed = receive(requests, path, phone)
                stream.write(adbwire.sync(b"FAIL", failed.encode()) if failed
                             else adbwire.sync_word(b"OKAY", 0))
            elif ident == b"RECV":
                phone.log("pull", path)
                send_file(stream, path)
            else:
                stream.write(adbwire.sync(b"FAIL", b"unknown sync request"))
                return
    except EOFError:
        return
