"""A command on every phone it is for. One phone is served here, its output
streamed as it comes. Several are served at once, up to --jobs, each by a
deploy of its own (the same options, and -s SERIAL) in a process group of its
own: its output is kept and printed whole when it ends, and what it records
(phonerecord.py) makes one summary table after them all (summary.py). A
Ctrl-C or a TERM reaches each phone's deploy once, as it reaches a deploy on
one phone, so each puts its phone back as it would alone, and the summary
says where."""

import os
import queue
import signal
import tempfile
import threading
import time

from vqrdeploy.manyphones import phonerecord
from vqrdeploy.manyphones.child import Child
from vqrdeploy.manyphones.summary import happened, rows_of, short, show_summary, told_apart, worst
from vqrdeploy.phone.adbio import adb
from vqrdeploy.text import Failed, decode, printable, terminal
from vqrdeploy.phone.lock import held, server_address

PROG = "deploy"
NOT_STARTED = 130
# How often the phones still working are named, in seconds.
STILL_EVERY = 60


def serve_one(session, opts, command, serial):
    """The command on one phone, here; its exit status."""
    out, err = session.out, session.err
    serial = session.phone(serial)
    if command.banner:
        print("=== %s" % printable(serial), file=out)
    out.flush()
    serial.session.record(left="nothing changed yet")
    try:
        if not command.changes_phone:
            return command.execute(session, opts, serial)
        with held(serial, opts.command_line, server_address(session.adb.host, session.adb.port)):
            return command.execute(session, opts, serial)
    except Failed as e:
        out.flush()
        err.write("%s: %s\n" % (PROG, terminal(str(e))))
        gone = adb(serial, "get-state")
        if gone.returncode != 0:
            said = decode(gone.stderr).strip().split("\n")[-1]
            started = session.outcome.read().get("left", "").startswith(
                "the tool was started")
            session.record(happened="phone lost %s(%s)" % (
                "after the tool started; restore its backup " if started else "", said))
        else:
            session.record(happened=e.summary or
                           str(e).split("\n")[0].replace(serial + ": ", "", 1))
        return 1


def each_phone(session, opts, command):
    """The command for every phone it is for; the worst exit status."""
    if opts.serial is not None:
        session.adb.check_attached(opts.serial)
        if not command.confirm(session, opts, [session.phone(opts.serial)]):
            return 1
        return serve_one(session, opts, command, opts.serial)
    phones = told_apart(session.adb.listed())
    ready = [p for p in phones if p.state == "device"]
    if not phones:
        raise Failed("no device attached (see 'adb devices'); or try a simulated phone: "
                     "scripts/deploy %s --sim PROFILE (scripts/demo --list shows them)"
                     % command.name)
    # Asked here, once: the phones' own deploys have no terminal to ask on.
    if not command.confirm(session, opts, [session.phone(p.serial) for p in ready]):
        return 1
    if len(phones) == 1 and ready:
        return serve_one(session, opts, command, ready[0].serial)
    if ready and not command.at_once(opts):
        # In turn, the output as it comes; a summary would break it up.
        for p in phones:
            if p.state != "device":
                session.err.write("%s: %s: skipped: %s\n" % (PROG, printable(p.serial),
                                                             printable(p.state)))
        return worst([serve_one(session, opts, command, p.serial) for p in ready] +
                     [1] * (len(phones) - len(ready)))
    rows = Serving(session, opts, ready).serve() if ready else {}
    try:
        show_summary(session.out, phones, rows)
    except OSError:
        pass  # no one is there to read it (a closed pipe, a terminal gone)
    if not ready:
        raise Failed("no device ready: adb lists only phones it cannot use (above); "
                     "'adb devices -l' shows them as adb sees them")
    return worst(row[3] for row in rows_of(phones, rows))


class Serving:
    """The phones' deploys, up to --jobs at once, and what each left."""

    def __init__(self, session, opts, ready):
        self.argv, self.ready = opts.argv, ready
        # The phones the user agreed to change when asked once for all; the
        # others' deploys ask again, and with no terminal refuse.
        self.agreed = session.agreed
        self.out, self.err = session.out, session.err
        self.jobs = opts.jobs or len(ready)
        self.env = dict(os.environ)
        if session.host:
            # The host build is ready: no deploy of a phone looks for it again.
            self.env.update(VQR_BINARY=session.host[0], VQR_DEVSIM=session.host[1])
        self.running, self.interrupted, self.ended = [], None, queue.Queue()
        self.pipe_closed = False
        self.limit = getattr(opts, "phone_timeout", None)

    def forward(self, signum, frame):
        self.interrupted = self.interrupted or signum
        for child in list(self.running):
            child.signal(signum)

    def serve(self):
        """{serial: (release, status, backup, happened)} for every ready phone."""
        rows = {}
        old = {s: signal.signal(s, self.forward) for s in (signal.SIGINT, signal.SIGTERM,
                                                           signal.SIGHUP)}
        try:
            with tempfile.TemporaryDirectory(prefix="vqr_many_") as work:
                self.loop(work, rows)
        finally:
            for s, handler in old.items():
                signal.signal(s, handler)
        for p in self.ready:
            rows.setdefault(p.serial, (None, NOT_STARTED, None, "not started: interrupted"))
        if self.pipe_closed:
            raise BrokenPipeError()
        return rows

    def loop(self, work, rows):
        waiting = list(self.ready)
        while waiting or self.running:
            while waiting and len(self.running) < self.jobs and not self.interrupted:
                cannot = self.start(waiting[0], len(self.ready) - len(waiting) + 1, work)
                if cannot:
                    if self.running:
                        break  # tried again once a phone's deploy ends
                    rows[waiting[0].serial] = (None, 1, None, short(
                        "not started: its deploy could not start (%s)" % cannot))
                waiting.pop(0)
            if not self.running:
                break
            try:
                child = self.ended.get(timeout=min(STILL_EVERY, self.limit or STILL_EVERY))
            except queue.Empty:
                self.still_working()
                continue
            self.finish(child, rows)

    def still_working(self):
        """Names the phones still working and for how long; ends, as SIGTERM
        does (each puts its phone back as for Ctrl-C), those over the limit."""
        now = time.monotonic()
        for child in self.running:
            if self.limit and not child.stopped and now - child.started > self.limit:
                child.stopped = True
                child.signal(signal.SIGTERM)
                self.say(">>> %s: over the --limit of %g s: ended as SIGTERM ends it\n"
                         % (printable(child.phone.serial), self.limit))
        self.say(">>> still working: %s\n" % ", ".join(
            "%s (%.0f s)" % (printable(c.phone.serial), now - c.started) for c in self.running))

    def start(self, phone, n, work):
        """Starts the phone's deploy; where the computer cannot start one more
        process (out of file descriptors or processes), says so and returns
        why."""
        argv = self.argv + (["--yes"] if phone.serial in self.agreed else [])
        try:
            child = Child(phone, n, work, argv, self.env)
        except OSError as e:
            cannot = e.strerror or str(e)
            self.say(">>> %s: its deploy cannot start now (%s); %s\n" % (
                printable(phone.serial), cannot, "tried again when a phone ends"
                if self.running else "not served"))
            return cannot
        self.say(">>> %s started (%d of %d)\n" % (printable(phone.serial), n, len(self.ready)))
        self.running.append(child)
        if self.interrupted:
            child.signal(self.interrupted)
        reap = lambda: (child.proc.wait(), self.ended.put(child))  # noqa: E731
        try:
            threading.Thread(target=reap, daemon=True).start()
        except RuntimeError:
            reap()  # no thread to be had: this phone's end is waited for here
        return None

    def finish(self, child, rows):
        self.running.remove(child)
        status, rec = child.status(), phonerecord.read(child.result)
        out, err = child.output()
        said = happened(status, rec, self.interrupted, decode(err))
        if child.stopped:
            said = short("over the --limit (%g s); %s" % (self.limit, said))
        rows[child.phone.serial] = (rec.get("release"), status, rec.get("backup"), said)
        self.say(out, binary=True)
        self.say(err, binary=True, stream=self.err)
        self.say("<<< %s ended: %s (status %d, %.0f s)\n" % (
            printable(child.phone.serial), printable(said), status,
            time.monotonic() - child.started))

    def say(self, text, binary=False, stream=None):
        """Writes to the terminal; a reader gone (`| head`) leaves the phones'
        work to end and be put back as it would, unseen."""
        stream = stream or self.out
        if self.pipe_closed:
            return
        try:
            if binary and hasattr(stream, "buffer"):
                stream.flush()
                stream.buffer.write(text)
            elif binary:
                # A stream of text alone (a caller's own): the same bytes.
                stream.write(decode(text))
            else:
                stream.write(text)
            stream.flush()
        except OSError:
            # The reader went (a closed pipe), or the terminal did (EIO after a
            # hang-up): the phones' work goes on to its end, unseen.
            self.pipe_closed = True
