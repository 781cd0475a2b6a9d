"""How a deploy command is ended from outside: Ctrl-C (SIGINT), SIGTERM, and
SIGHUP (the terminal closed) all arrive as a KeyboardInterrupt, so that one
path puts the phone back for all three; and the few steps that must not be
cut in two (a pair of settings written together) hold them until done."""

import contextlib
import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
NAMES = {signal.SIGINT: "interrupted", signal.SIGTERM: "ended by SIGTERM",
         signal.SIGHUP: "ended by SIGHUP (the terminal closed)"}

# While true, the adb calls run in a session of their own, out of reach of
# the terminal's signals, so that a held step is not cut by one either.
_held = []


class Ended(KeyboardInterrupt):
    """SIGTERM or SIGHUP, handled as Ctrl-C is."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _raise(signum, frame):
    raise KeyboardInterrupt() if signum == signal.SIGINT else Ended(signum)


@contextlib.contextmanager
def installed():
    """SIGTERM and SIGHUP end the command through the same path as Ctrl-C,
    until the block ends (the caller's own handlers are then put back)."""
    old = {s: signal.getsignal(s) for s in (signal.SIGTERM, signal.SIGHUP)}
    for signum, handler in old.items():
        if handler is not signal.SIG_IGN:
            signal.signal(signum, _raise)
    try:
        yield
    finally:
        for signum, handler in old.items():
            signal.signal(signum, handler)


def signum_of(e):
    return getattr(e, "signum", signal.SIGINT)


def said(e):
    """What ended the command, for a message: "interrupted", "ended by ..."."""
    return NAMES.get(signum_of(e), "ended by signal %d" % signum_of(e))


def status(e):
    """The exit status a shell gives a program ended by the signal."""
    return 128 + signum_of(e)


def held_now():
    return bool(_held)


@contextlib.contextmanager
def held():
    """Runs the block to its end whatever signal comes; the first one that
    came is raised after it, as it would have been raised in it. Inside a
    held block, the outer one holds them."""
    if _held:
        yield
        return
    pending = []
    old = {s: signal.getsignal(s) for s in SIGNALS}
    for s in SIGNALS:
        if old[s] is not signal.SIG_IGN:
            signal.signal(s, lambda signum, frame: pending.append(signum))
    _held.append(True)
    try:
        yield
    finally:
        _held.pop()
        for s in SIGNALS:
            signal.signal(s, old[s])
    if pending:
        _raise(pending[0], None)


def say(err, line):
    """A line on err (standard error), where a closed terminal must not stop
    what follows (putting the phone back)."""
    try:
        err.write(line + "\n")
        err.flush()
    except OSError:
        pass
