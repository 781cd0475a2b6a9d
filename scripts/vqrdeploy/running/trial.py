"""The ANGLE trial's work on the phone: the trial games set to angle, each
started once and watched until its GPU statistics record says which driver
it loaded, and the pair put back when the trial is cut short."""

import time

from vqrdeploy import interrupts
from vqrdeploy.running import refusedwrites
from vqrdeploy.phone.adbio import adb, read
from vqrdeploy.text import Failed, decode, printable, quote
from vqrdeploy.running.backup import PAIR, write_together
from vqrdeploy.phone.state import GPU_CMD, read_state
from vqrdeploy.android.gpurecords import app_records, record_fields
from vqrdeploy.android.rules import PKGS, VALUES, angle_choices

POLL_SECONDS = 0.5
# As a tap on the game's icon starts it. A phone without physical system
# keys (on-screen navigation) refuses monkey's default event mix, which
# holds 2% of them, so the mix is told to hold none.
START = "monkey -p %s -c android.intent.category.LAUNCHER --pct-syskeys 0 1"
NO_ACTIVITY = "No activities found to run"
STARTED = "Events injected: 1"

OUTCOMES = {"angle": "loaded ANGLE", "native": "started but did not load ANGLE",
            "aborted": "did not start: it has no launcher activity (monkey found none)",
            "refused": "did not start: monkey said: %s",
            "missing": "not installed on the phone ('pm list packages' does not list it); not "
                       "started",
            "silent": "no new record within %g s (did it start? is the phone unlocked, does "
                      "the game have a launcher icon?)"}
SHORT = {"angle": "loaded ANGLE", "native": "no ANGLE", "aborted": "did not start",
         "refused": "did not start", "missing": "not installed",
         "silent": "no record", "kept": "already on ANGLE (not started)"}


def pair_choices(pkgs, values):
    """Each package's word in the ANGLE pair; none when Android ignores it."""
    return angle_choices(pkgs, values) or {}


def records(dump, pkg):
    """The game's records in a GPU statistics dump, by driver version (the
    system driver and ANGLE share one)."""
    return {r[1]: r for r in app_records(dump, pkg) if len(r) > 1}


def loaded_angle(old, new):
    """Whether the start that changed a record loaded ANGLE: the flag says
    whether any start since the statistics were last collected did, so only
    a flag newly set or a new ANGLE loading time counts."""
    new, old = record_fields(new), record_fields(old or [])
    if new.get("angleInUse") != "1":
        return False
    return old.get("angleInUse") != "1" or \
        len(new.get("angleDriverLoadingTime", [])) > len(old.get("angleDriverLoadingTime", []))


def judged(before, now):
    """The outcome by the record the tool reads (the game's last), and a note
    when another record of the game says otherwise; None while no record
    has changed."""
    changed = [v for v in now if now[v] != before.get(v)]
    if not changed:
        return None
    last = list(now)[-1]
    verdict = "angle" if last in changed and loaded_angle(before.get(last), now[last]) \
        else "native"
    others = [v for v in changed if v != last and
              ("angle" if loaded_angle(before.get(v), now[v]) else "native") != verdict]
    if not others:
        return verdict, None
    return verdict, ("its record of %s says %s, but the run reads only its last record (%s), "
                     "which %s" % (printable(others[0]), "ANGLE loaded" if verdict == "native"
                                   else "it did not", printable(last),
                                   "does not say so" if verdict == "native" else "says it did"))


def monkey_line(text, status):
    """What monkey said instead of a start: its own complaint ("** ..."),
    else its last line other than the echo of its arguments."""
    lines = [line for line in text.replace("\r", "").split("\n")
             if line.strip() and not line.startswith("  bash arg:")]
    said = [line for line in lines if line.startswith("**")] or lines[-1:]
    return said[0].strip() if said else "nothing (status %d)" % status


def start_and_watch(serial, pkg, wait):
    """Starts the game and waits for a new record: (a key of OUTCOMES, what
    to add: monkey's line when it did not start the game, a note when the
    game's records disagree, or None). A game still running would only come
    to the front and load nothing, so it is stopped first."""
    stop(serial, pkg)
    before = records(read(serial, GPU_CMD), pkg)
    r = adb(serial, "shell", START % quote(pkg))
    text = decode(r.stdout + r.stderr)
    if NO_ACTIVITY in text:
        return "aborted", None
    if STARTED not in text:
        return "refused", monkey_line(text, r.returncode)
    deadline = time.monotonic() + wait
    while True:
        seen = judged(before, records(read(serial, GPU_CMD), pkg))
        if seen:
            return seen
        if time.monotonic() >= deadline:
            return "silent", None
        time.sleep(POLL_SECONDS)


def stop(serial, pkg):
    adb(serial, "shell", "am force-stop " + quote(pkg))


def write_pair(serial, pkgs, values):
    """Writes the pair as one step no signal cuts in two; whether the phone
    took both (a refused second write puts the first back)."""
    with interrupts.held():
        current = read_state(serial)[0]
        wanted = dict(zip(PAIR, (pkgs, values)))
        return write_together(serial, PAIR, wanted, current)[0] is None


def put_pair_back(serial, saved, game):
    """Force-stops the game being tried and writes the pair back as the
    backup holds it; whether it reads back so. No further signal cuts it
    short: the command is ending already."""
    back = []
    try:
        with interrupts.held():
            if game:
                stop(serial, game)
            # A phone that refused the trial's pair holds the saved one still.
            write_pair(serial, saved[("setting", PKGS)], saved[("setting", VALUES)])
            now = read_state(serial)[0]
            back.append(all(now[("setting", k)] == saved[("setting", k)]
                            for k in (PKGS, VALUES)))
    except (Failed, KeyboardInterrupt):
        pass
    return bool(back and back[0])


def run_trial(serial, games, pkgs, wait, guard):
    """Sets every game of the pair to angle and starts each game to try in
    turn; their outcomes and notes. The guard knows the game being tried."""
    out = serial.session.out
    outcomes, notes = {}, {}
    serial.session.record(left="the trial's ANGLE pair may be set: the backup puts it back")
    if not write_pair(serial, pkgs, ",".join(["angle"] * len(pkgs.split(",")))):
        raise Failed(refusedwrites.refused_text(serial, [PKGS, VALUES],
                                                refusedwrites.maker_of(serial), " for the trial"))
    print("trial: ANGLE chosen for %s, for the trial (the run after it decides which keep it)"
          % printable(pkgs.replace(",", ", ")), file=out)
    for game in games:
        # On a phone a game can take many seconds to load: say what is waited for.
        print("  starting %s, waiting up to %g s for its driver to load" % (printable(game), wait),
              file=out)
        out.flush()
        guard.game = game
        outcomes[game], notes[game] = start_and_watch(serial, game, wait)
        stop(serial, game)
        guard.game = None
        said, extra = OUTCOMES[outcomes[game]], notes[game]
        if outcomes[game] == "refused":
            said, extra = said % printable(extra), None
        elif "%" in said:
            said = said % wait
        print("  %s: %s%s" % (printable(game), said, "; " + extra if extra else ""), file=out)
        out.flush()
    return outcomes


class Guard:
    """Every way out of the block (an error, a signal, a lost phone, a failed
    run) puts the trial's pair back and says so, or names the restore that
    does. .phase: "trial", then "run" once the trial is over, "tool" once the
    tool is started and "ended" once it ran to its end, when the pair on
    the phone is the run's own and stays."""

    def __init__(self, serial, saved, path, restore_line):
        self.serial, self.saved, self.path = serial, saved, path
        self.restore_line = restore_line
        self.game, self.phase = None, "trial"

    def progress(self, stage):
        self.phase = stage

    def __enter__(self):
        return self

    def __exit__(self, kind, e, tb):
        if e is None:
            return False
        if self.phase == "ended":
            return self.after_run(e)
        back = put_pair_back(self.serial, self.saved, self.game)
        self.serial.session.record(left="the ANGLE pair is back as saved" if back
                                   else "the ANGLE pair could not be put back: restore the "
                                   "backup")
        what = "%s: %s" % (printable(self.serial), interrupts.said(e) if
                           isinstance(e, KeyboardInterrupt) else
                           "the trial was cut short" if self.phase == "trial" else
                           "the run after the trial failed")
        if self.game:
            what += " while %s was tried" % printable(self.game)
        if not back:
            what += ("; the ANGLE pair could not be put back: when the phone is reachable, run "
                     + self.restore_line)
        else:
            what += "; %sthe ANGLE pair is back as saved in %s" % (
                "it was force-stopped and " if self.game else "", self.path)
            what += ("; the tool may have changed other keys before it was cut off: %s puts "
                     "every key back" % self.restore_line) if self.phase == "tool" else \
                "; the tool was not started"
        return self.end(e, what)

    def after_run(self, e):
        what = "%s: %s after the run ended; the run's settings stay (%s puts back those " \
               "before it)" % (printable(self.serial), interrupts.said(e) if isinstance(
                   e, KeyboardInterrupt) else "stopped", self.restore_line)
        return self.end(e, what)

    def end(self, e, what):
        """Says what a way out of the trial left, then ends as e asks: a
        failure as one with that text, an interrupt with its status."""
        if isinstance(e, Failed):
            interrupts.say(self.serial.session.err, "deploy: %s" % e)
            raise Failed(what)
        interrupts.say(self.serial.session.err, "deploy: %s" % what)
        if isinstance(e, KeyboardInterrupt):
            raise SystemExit(interrupts.status(e))
        return False
