"""restart-ui: the compositor restarted as root, so that it starts with the
render engine debug.renderengine.backend names (it reads the property only
when it starts), then the engine it runs beside the property, as status
shows them. The framework restarts with it: a soft reboot."""

import math
import sys
import time
from collections import namedtuple

from facts.renderengine import accepted_backends
from vqrdeploy import interrupts
from vqrdeploy.shown import nextcommands
from vqrdeploy.phone.adbio import read_all, shell
from vqrdeploy.text import Failed, printable, quote
from vqrdeploy.command import Command
from vqrdeploy.commands.status import ENGINE_CMD, engine_lines
from vqrdeploy.phone.state import line_value, unserved
from vqrdeploy.android.engine import backend_in_use, engine_of
from vqrdeploy.android.rules import BACKEND_PROP, release_number

DEFAULT_TIMEOUT = 120
POLL_SECONDS = 0.5
# su is tried only where adbd is not root already: a root tool may ask on
# the phone's screen whether to grant it.
ROOT_CMD = ('u="$(id -u 2>/dev/null)"; echo "$u"; '
            "if [ \"$u\" != 0 ]; then su -c 'id -u' </dev/null 2>/dev/null; fi")
RESTART_CMD = "setprop ctl.restart surfaceflinger"
# sys.boot_completed stays 1 through a restart of the framework; init's
# service states and the compositor's own answer do not.
SERVICES = ("surfaceflinger", "zygote")
ANSWER_CMD = "dumpsys SurfaceFlinger 2>/dev/null | head -n 1"
# A compositor process of a new pid has started since; where pidof shows
# none, having seen it down once tells the same.
PID_CMD = "pidof surfaceflinger 2>/dev/null"
PROBE = [ROOT_CMD, "getprop ro.build.version.release", "getprop %s" % BACKEND_PROP, PID_CMD,
         "getprop ro.build.version.sdk"]
WHAT_HAPPENS = (
    "restart-ui restarts the compositor (SurfaceFlinger) of %s as root, and the whole "
    "framework with it: the screen goes black and comes back at the lock screen, every app "
    "is closed and unsaved work in apps is lost. It is a restart of the framework, not a "
    "reboot, so %s survives and the compositor starts with it.\n")


# What probe() finds: how root is reached ("adbd", "su" or None), the
# shell's uid, the release, the property (None when unset), the compositor's
# pid (or ""), and why the phone is too old for the tool (or None).
Found = namedtuple("Found", "how uid release value pid too_old")


def probe(serial):
    """The phone as a restart needs it, a Found."""
    out = read_all(serial, PROBE)
    ids = out[0].split("\n")
    how = "adbd" if ids[0] == "0" else "su" if ids[1:2] == ["0"] else None
    value = line_value(serial, out[2], BACKEND_PROP) or None
    return Found(how, ids[0], release_number(line_value(serial, out[1], "the release")), value,
                 out[3].strip(), unserved(serial, out[4], out[1]))


def not_restartable(serial, found):
    """Why the restart cannot be made on the phone probe() found so, or None."""
    how, uid, release, value, _, too_old = found
    if too_old:
        return "%s: %s; nothing was changed" % (printable(serial), too_old)
    if how is None:
        return ("%s: restarting the compositor needs root, and the adb shell user cannot (id -u "
                "says %s, and su -c 'id -u' did not say 0); nothing was changed. A reboot does "
                "not apply the value either: it clears %s. With root on this phone (adb root on "
                "a userdebug build, or a root tool's su), run %s again"
                % (serial, printable(uid) or "nothing", BACKEND_PROP,
                   printable(nextcommands.deploy_line(serial.session, "restart-ui", "-s", serial))))
    if value is None:
        return ("%s: %s is unset, so a restart would change nothing; nothing was changed; "
                "run %s first, then restart-ui"
                % (serial, BACKEND_PROP,
                   printable(nextcommands.deploy_line(serial.session, "run", "-s", serial))))
    if value not in accepted_backends(release):
        return ("%s: %s is %s, which this release does not take (it takes %s), so the "
                "compositor would start with its default; nothing was changed"
                % (serial, BACKEND_PROP, printable(value),
                   " ".join(accepted_backends(release)) or "none"))
    return None


def as_root(how, line):
    return line if how == "adbd" else "su -c " + quote(line)


def ask(err, serials, value):
    """Whether the user, asked once on the terminal, wants the restart."""
    named = [printable(s) for s in serials]
    phones = named[0] if len(named) == 1 else "%d phones (%s)" % (len(named), ", ".join(named))
    err.write(WHAT_HAPPENS % (phones, "%s (%s)" % (BACKEND_PROP, printable(value))
                              if value and len(serials) == 1 else BACKEND_PROP))
    err.write("Restart now? [y/N] ")
    err.flush()
    return sys.stdin.readline().strip().lower() in ("y", "yes")


def cut_off(serial, e, seen, tty):
    """Says, where the wait for the compositor is cut short (Ctrl-C, or the
    phone no longer read), that the restart was issued, what was seen last
    and how to check."""
    err = serial.session.err
    if tty:
        err.write("\n")
    interrupts.say(err, "deploy: %s: the compositor's restart was issued; %s while waiting for "
                   "it to come back (last seen: %s); check by hand: %s and %s" % (
                       printable(serial), interrupts.said(e) if isinstance(e, KeyboardInterrupt)
                       else "the phone could not be read", seen or "nothing yet",
                       nextcommands.adb_line(serial, "shell", "getprop",
                                             "init.svc.surfaceflinger"),
                       nextcommands.adb_line(serial, "shell", "dumpsys", "SurfaceFlinger")))


def wait_back(serial, timeout, old_pid):
    """Waits, with a line of progress, until a new compositor answers and init
    runs it and zygote; Failed with what it saw at the limit."""
    err = serial.session.err
    tty = err.isatty()
    start = time.monotonic()
    restarted, shown = False, None
    while True:
        try:
            out = read_all(serial, ["getprop init.svc.%s" % s for s in SERVICES] +
                           [PID_CMD, ANSWER_CMD])
            states = [line_value(serial, o, "init.svc." + s) for s, o in zip(SERVICES, out)]
        except (Failed, KeyboardInterrupt) as e:
            cut_off(serial, e, shown, tty)
            raise
        answers = bool(out[-1].strip())
        up = answers and all(s == "running" for s in states)
        restarted = restarted or not up or bool(old_pid and out[-2].strip() != old_pid)
        seen = "%s; dumpsys SurfaceFlinger: %s" % (
            ", ".join("%s %s" % (s, printable(v) or "(unset)") for s, v in zip(SERVICES, states)),
            "answers" if answers else "no answer")
        waited = time.monotonic() - start
        if tty:
            err.write("\r\033[K%s: waiting for the compositor and the framework: %d s; %s"
                      % (printable(serial), waited, seen))
        elif seen != shown:
            err.write("%s: waiting for the compositor and the framework: %s\n"
                      % (printable(serial), seen))
        shown = seen
        if restarted and up:
            break
        if waited >= timeout:
            if tty:
                err.write("\n")
            # The commands as they reach this phone (under --sim, its own server).
            raise Failed(
                "%s: the compositor and the framework were not back within %g s%s: %s; check "
                "by hand: %s (and init.svc.zygote; both should say running) and %s; if the "
                "screen stays black, reboot the phone, which clears %s (run %s again after "
                "it)" % (printable(serial), timeout, "" if restarted else
                         " (never seen restarting)", seen,
                         nextcommands.adb_line(serial, "shell", "getprop",
                                               "init.svc.surfaceflinger"),
                         nextcommands.adb_line(serial, "shell", "dumpsys", "SurfaceFlinger"),
                         BACKEND_PROP,
                         nextcommands.deploy_line(serial.session, "run", "-s", serial)))
        time.sleep(POLL_SECONDS)
    if tty:
        err.write("\n")
    err.write("%s: back after %d s\n" % (printable(serial), time.monotonic() - start))


def show_engine(serial):
    """Prints the property and the engine the compositor runs, as status
    does; whether they agree."""
    out = serial.session.out
    engine_out, value_out, release_out = read_all(serial, [
        ENGINE_CMD, "getprop %s" % BACKEND_PROP, "getprop ro.build.version.release"])
    value = line_value(serial, value_out, BACKEND_PROP) or None
    release = release_number(line_value(serial, release_out, "the release"))
    # The compositor has just started, reading the property as it did.
    for line in engine_lines(value, engine_out, release, started_with=True):
        print(line, file=out)
    return backend_in_use(value, engine_of(engine_out.split("\n"))[0], release)


class RestartUi(Command):
    name = "restart-ui"
    help = ("restart the compositor as root so that it runs the render engine a run chose "
            "(closes every app)")
    # A restart must not meet a run or a trial on the same phone.
    changes_phone = True
    takes_gamelist = False

    def add_options(self, ap):
        ap.add_argument("--yes", action="store_true",
                        help="restart without asking")
        ap.add_argument("--timeout", metavar="SEC", type=float,
                        help="seconds to wait for the compositor to come "
                             "back (default %d)" % DEFAULT_TIMEOUT)

    def check(self, ap, opts):
        if opts.timeout is not None and not (opts.timeout > 0 and math.isfinite(opts.timeout)):
            ap.error("--timeout takes a number of seconds above 0")

    def confirm(self, session, opts, serials):
        """Reads each phone once, then asks once for all the phones that can be
        restarted (execute refuses the others); False: not to be restarted."""
        err = session.err
        found = session.found
        for serial in serials:
            try:
                found[serial] = probe(serial)
            except Failed as e:
                found[serial] = e
        ready = [s for s in serials if not isinstance(found[s], Failed)
                 and not_restartable(s, found[s]) is None]
        if not ready or opts.yes:
            return True
        if not sys.stdin.isatty():
            err.write(
                "deploy: %s: the restart closes every app, so it is asked first, but there is "
                "no terminal to ask on; nothing was changed; add --yes to restart without "
                "asking\n" % ", ".join(printable(s) for s in ready))
            return False
        if ask(err, ready, found[ready[0]].value):
            # Each phone asked about, served at once by a deploy of its own,
            # takes the answer; a phone that was not ready when asked is not
            # restarted if it becomes ready meanwhile.
            session.agreed.update(ready)
            return True
        err.write("deploy: not restarted; nothing was changed\n")
        return False

    def execute(self, session, opts, serial):
        # Where the dispatcher did not ask for every phone at once.
        out = session.out
        if serial not in session.found and not self.confirm(session, opts, [serial]):
            return 1
        found = session.found[serial]
        if isinstance(found, Failed):
            raise found
        said = not_restartable(serial, found)
        if said:
            raise Failed(said)
        how = found.how
        print("restarting the compositor and the framework as root (%s): the screen goes black "
              "and comes back at the lock screen, every app is closed" % (
                  "adbd runs as root" if how == "adbd" else "su -c"), file=out)
        out.flush()
        serial.session.record(left="the compositor's restart was asked for: the screen may be "
                              "coming back")
        status = shell(serial, as_root(how, RESTART_CMD))
        if status != 0:
            raise Failed("%s: %s as root ended with status %d; the compositor may not have "
                         "restarted; check with %s" % (
                             printable(serial), RESTART_CMD, status,
                             nextcommands.deploy_line(serial.session, "status", "-s", serial)))
        wait_back(serial, DEFAULT_TIMEOUT if opts.timeout is None else opts.timeout, found.pid)
        if show_engine(serial):
            print("the compositor now runs the engine %s names" % BACKEND_PROP, file=out)
            return 0
        raise Failed("%s: after the restart the compositor does not run the engine %s names "
                     "(see above); check by hand: %s"
                     % (printable(serial), BACKEND_PROP,
                        nextcommands.adb_line(serial, "shell", "dumpsys", "SurfaceFlinger")))
