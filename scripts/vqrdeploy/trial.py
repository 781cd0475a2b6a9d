"""The ANGLE trial's work on the phone: the trial games set to angle, each
started once and watched until its GPU statistics record says which driver
it loaded, and the pair put back when the trial is cut short."""

import signal
import sys
import time

from vqrdeploy import outcome
from vqrdeploy.adbio import Failed, adb, decode, printable, quote, read
from vqrdeploy.backup import write_key
from vqrdeploy.phone import GPU_CMD, read_state
from vqrdeploy.rules import PKGS, VALUES, angle_choices, app_records, record_fields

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
            "silent": "no new record within %g s (did it start? is the phone unlocked, does "
                      "the game have a launcher icon?)"}
SHORT = {"angle": "loaded ANGLE", "native": "no ANGLE", "aborted": "did not start",
         "refused": "did not start",
         "silent": "no record", "kept": "on ANGLE"}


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


def monkey_line(text, status):
    """What monkey said instead of a start: its own complaint ("** ..."),
    else its last line other than the echo of its arguments."""
    lines = [line for line in text.replace("\r", "").split("\n")
             if line.strip() and not line.startswith("  bash arg:")]
    said = [line for line in lines if line.startswith("**")] or lines[-1:]
    return said[0].strip() if said else "nothing (status %d)" % status


def start_and_watch(serial, pkg, wait):
    """Starts the game and waits for a new record; one key of OUTCOMES and,
    when monkey did not start it, monkey's line. A game still running would
    only come to the front and load nothing, so it is stopped first."""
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
        now = records(read(serial, GPU_CMD), pkg)
        changed = [v for v in now if now[v] != before.get(v)]
        if changed:
            return ("angle" if any(loaded_angle(before.get(v), now[v]) for v in changed)
                    else "native"), None
        if time.monotonic() >= deadline:
            return "silent", None
        time.sleep(POLL_SECONDS)


def stop(serial, pkg):
    adb(serial, "shell", "am force-stop " + quote(pkg))


def put_pair_back(serial, saved, game):
    """Force-stops the game being tried and writes the pair back as the
    backup holds it; whether it reads back so. A second Ctrl-C must not cut
    this short, nor the adb calls, which inherit the ignored signal."""
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        if game:
            stop(serial, game)
        for key in (PKGS, VALUES):
            write_key(serial, "setting", key, saved[("setting", key)])
        now = read_state(serial)[0]
        return all(now[("setting", k)] == saved[("setting", k)] for k in (PKGS, VALUES))
    except Failed:
        return False
    finally:
        signal.signal(signal.SIGINT, old)


def run_trial(serial, games, pkgs, wait, saved, path):
    """Sets every game of the pair to angle and starts each game to try in
    turn; their outcomes. Interrupted or cut off from the phone, it puts the
    pair back first."""
    outcomes = {}
    game = None
    try:
        outcome.record(left="the trial's ANGLE pair may be set: the backup puts it back")
        for key in (PKGS, VALUES):
            value = pkgs if key == PKGS else ",".join(["angle"] * len(pkgs.split(",")))
            if write_key(serial, "setting", key, value) != 0:
                raise Failed("%s: could not set %s for the trial" % (serial, key))
        print("ANGLE chosen for: %s" % printable(pkgs.replace(",", ", ")))
        for game in games:
            outcomes[game], monkey = start_and_watch(serial, game, wait)
            stop(serial, game)
            said = OUTCOMES[outcomes[game]]
            said = said % printable(monkey) if monkey else said % wait if "%" in said else said
            print("  %s: %s" % (printable(game), said))
            sys.stdout.flush()
            game = None
    except BaseException as e:
        if isinstance(e, Failed):
            sys.stderr.write("deploy: %s\n" % e)
        what = "%s: %s" % (serial, "interrupted" if isinstance(e, KeyboardInterrupt)
                           else "the trial was cut short")
        if game:
            what += " while %s was tried" % printable(game)
        back = put_pair_back(serial, saved, game)
        outcome.record(left="the ANGLE pair is back as saved; the tool was not started" if back
                       else "the ANGLE pair could not be put back: restore the backup")
        if back:
            what += "; %sthe ANGLE pair is back as saved in %s; the tool was not started" % (
                "it was force-stopped and " if game else "", path)
        else:
            what += ("; the ANGLE pair could not be put back: when the phone is reachable, run "
                     "scripts/deploy --restore %s" % path)
        if isinstance(e, Failed):
            raise Failed(what)
        sys.stderr.write("deploy: %s\n" % what)
        if isinstance(e, KeyboardInterrupt):
            raise SystemExit(130)
        raise
    return outcomes
