"""One deploy command at a time changes a phone. A command that writes to a
phone (run, try-angle, restore, ...) holds the phone's lock from
before its backup until it ends:

    with phone_lock(serial, "scripts/deploy try-angle"):
        ...

A second command for the same phone is refused, naming the first (its
command line, pid and start time). The lock is a file on this computer,
held with flock(2): the kernel lets go of it whenever its holder ends, a
kill -9 included, so a lock left by a command that died is told from a
live one by whether it can be taken, never by guessing from a pid. A lock
left so is taken over and said to be.

A phone is named by its serial together with the adb server that reaches
it, found as adb finds it, so that two phones of one serial behind two
servers are two phones; and, where it has one, by its own serial number
(ro.serialno) as well, so that one phone reached under two names (-H
localhost and -H 127.0.0.1, a USB serial and its HOST:PORT) is one phone.
Locks live in $VELQUOR_LOCK_DIR, else a folder of this user's in the
temporary folder. Commands on other computers that reach the same phone are
not seen.

A process holding a phone's lock may take it again (a command inside a
command); child processes (one per phone) take their own."""

import contextlib
import datetime
import errno
import fcntl
import hashlib
import json
import os
import re
import stat
import tempfile

from vqrdeploy.phone.adbio import read
from vqrdeploy.text import Failed, printable

# Lock keys held, with how many times each, by the process of the pid: a
# child forked from the holder holds nothing.
_held = {}


def server_address(host=None, port=None):
    """The adb server a command reaches, as one word, resolved as adb
    resolves it: $ADB_SERVER_SOCKET unless -H or -P is given; otherwise
    the host of -H, else $ANDROID_ADB_SERVER_ADDRESS, else localhost, and
    the port of -P, else $ANDROID_ADB_SERVER_PORT, else 5037. (-P alone
    keeps $ANDROID_ADB_SERVER_ADDRESS, and -H alone the port variable.)"""
    env = os.environ
    if not (host or port) and env.get("ADB_SERVER_SOCKET"):
        return env["ADB_SERVER_SOCKET"]
    host = host or env.get("ANDROID_ADB_SERVER_ADDRESS") or "localhost"
    port = port or env.get("ANDROID_ADB_SERVER_PORT") or 5037
    try:
        port = int(port)  # adb reads the number: 05037 is 5037
    except ValueError:
        pass  # adb refuses it and reaches no phone
    return "tcp:%s:%s" % (host, port)


def key_of(serial, server=None):
    return "%s %s" % (server or server_address(), serial)


def lock_dir():
    given = os.environ.get("VELQUOR_LOCK_DIR")
    folder = given or os.path.join(tempfile.gettempdir(), "velquor-locks-%d" % os.getuid())
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        st = os.lstat(folder)
    except OSError as e:
        raise Failed("cannot make the folder of phone locks %s: %s; set VELQUOR_LOCK_DIR to a "
                     "folder of yours" % (folder, e.strerror))
    # The default folder sits in a folder every user may write: one that
    # another user made first (or a link) could block, spoof or move our
    # locks, so only a real folder of ours that no one else may write counts.
    wrong = ("is a link" if stat.S_ISLNK(st.st_mode) else
             "is not a folder" if not stat.S_ISDIR(st.st_mode) else
             "belongs to user %d" % st.st_uid if st.st_uid != os.getuid() else
             "may be written by other users" if st.st_mode & 0o022 else None)
    if wrong and not given:
        raise Failed("the folder of phone locks %s %s, so it cannot be trusted; remove it (it is "
                     "made again, for you alone), or set VELQUOR_LOCK_DIR to a folder of yours"
                     % (folder, wrong))
    return folder


def lock_path(key):
    """A file name of the key's readable part and a digest of the whole."""
    readable = re.sub(r"[^A-Za-z0-9._-]", "_", key.rsplit(" ", 1)[-1])[:40]
    return os.path.join(lock_dir(), "%s-%s.lock" % (
        readable, hashlib.sha256(key.encode("utf-8", "surrogateescape")).hexdigest()[:16]))


def holder_text(data, live=False):
    """The holder a lock file names, for a message. live: the lock is held
    now, so a holder whose process has ended is one that has just been taken
    over, by a command that has not yet written its name."""
    try:
        h = json.loads(data)
        if live and not running(h["pid"]):
            raise ValueError("the file names the holder before")
        return "%s (pid %d, started %s)" % (printable(h["command"]), h["pid"],
                                            printable(h["started"]))
    except (ValueError, KeyError, TypeError):
        return "a deploy command that has not yet said which"


def running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError, TypeError):
        pass  # another user's process, or no number to ask about
    return True


def held_elsewhere(serial, data):
    holder = holder_text(data, live=True)
    return Failed("%s: another deploy command is changing this phone: %s; nothing was done: "
                  "wait for it to end, or end it, and try again"
                  % (printable(serial), holder))


@contextlib.contextmanager
def phone_lock(serial, what, server=None, key=None):
    """Holds the phone's lock for the block; Failed, naming the holder, when
    another command holds it. what: the command line, as the user gave it;
    key: what the lock is named by, other than the serial and the server."""
    key = key or key_of(serial, server)
    if _held.get(key, (None,))[0] == os.getpid():
        _held[key][1] += 1
        try:
            yield
        finally:
            _held[key][1] -= 1
        return
    path = lock_path(key)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except OSError as e:
        raise Failed("%s: cannot open the phone's lock %s: %s; set VELQUOR_LOCK_DIR to a "
                     "folder of yours" % (printable(serial), path, e.strerror))
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EACCES):
                raise
            raise held_elsewhere(serial, os.pread(fd, 4096, 0).decode("utf-8", "replace"))
        left = os.pread(fd, 4096, 0)
        if left:
            serial.session.err.write(
                "deploy: %s: %s ended without letting go of the phone's lock; it is taken over\n"
                % (printable(serial), holder_text(left.decode("utf-8", "replace"))))
        started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
        try:
            os.ftruncate(fd, 0)
            os.pwrite(fd, json.dumps({"command": what, "pid": os.getpid(), "started": started,
                                      "key": key}).encode("utf-8", "surrogateescape"), 0)
        except OSError as e:
            raise Failed("%s: cannot write the phone's lock %s: %s; nothing was done: free "
                         "some space there, or set VELQUOR_LOCK_DIR to another folder of yours"
                         % (printable(serial), path, e.strerror))
        _held[key] = [os.getpid(), 1]
        try:
            yield
        finally:
            del _held[key]
            # Emptied first: a file left with a holder in it tells of one that died.
            os.ftruncate(fd, 0)
            fcntl.flock(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)


# A serial number as phones report it: printable, no spaces.
SERIAL_NUMBER = re.compile(r"[\x21-\x7e]{1,64}")


@contextlib.contextmanager
def held(serial, what, server):
    """The phone's lock by its serial and server, then by its own serial
    number where it reports one (a phone that cannot be read is refused by
    what comes next, which reads it too)."""
    with phone_lock(serial, what, server):
        try:
            number = read(serial, "getprop ro.serialno").strip()
        except Failed:
            number = ""
        if not SERIAL_NUMBER.fullmatch(number):
            yield
            return
        with phone_lock(serial, what, key="ro.serialno " + number):
            yield
