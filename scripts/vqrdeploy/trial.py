"""--try-angle: each GLES game started once with ANGLE chosen for it, so that
its own GPU statistics record says whether ANGLE loads for it; then a run,
whose re-check keeps ANGLE where the record says so. A run alone cannot see
that: an app writes its record only when it starts."""

import re
import signal
import sys
import time

import plan  # first: it puts the simulated device's folder on the path
import namespace
import run
from adbio import Failed, adb, decode, printable, quote, read
from backup import write_key
from phone import GPU_CMD, angle_choices, app_records, read_state, release_number

PKGS = "angle_gl_driver_selection_pkgs"
VALUES = "angle_gl_driver_selection_values"
POLL_SECONDS = 0.5
# As a tap on the game's icon starts it.
START = "monkey -p %s -c android.intent.category.LAUNCHER 1"
NO_ACTIVITY = "No activities found to run"
# No record says whether ANGLE loaded before this release.
FIRST_RELEASE = 13

OUTCOMES = {"angle": "loaded ANGLE", "native": "started but did not load ANGLE",
            "aborted": "did not start: it has no launcher activity (monkey found none)",
            "silent": "no new record within %g s (did it start? is the phone unlocked, does "
                      "the game have a launcher icon?)"}
SHORT = {"angle": "loaded ANGLE", "native": "no ANGLE", "aborted": "did not start",
         "silent": "no record", "kept": "on ANGLE"}


def pair(pkgs, values):
    """Each package's word in the ANGLE pair; none when Android ignores it."""
    return angle_choices(pkgs, values) or {}


def records(dump, pkg):
    """The game's records in a GPU statistics dump, by driver version (the
    system driver and ANGLE share one)."""
    return {r[1]: r for r in app_records(dump, pkg) if len(r) > 1}


def field(lines, name):
    for line in lines:
        if line.startswith(name + " = "):
            return line[len(name) + 3:]
        if line.startswith(name + ":"):
            return line[len(name) + 1:].split()
    return None


def loaded_angle(old, new):
    """Whether the start that changed a record loaded ANGLE: the flag says
    whether any start since the statistics were last collected did, so only
    a flag newly set or a new ANGLE loading time counts."""
    if field(new, "angleInUse") != "1":
        return False
    return old is None or field(old, "angleInUse") != "1" or \
        len(field(new, "angleDriverLoadingTime") or []) > \
        len(field(old, "angleDriverLoadingTime") or [])


def try_game(serial, pkg, wait):
    """Starts the game and waits for a new record; one key of OUTCOMES. A
    game still running would only come to the front and load nothing, so it
    is stopped first."""
    stop(serial, pkg)
    before = records(read(serial, GPU_CMD), pkg)
    r = adb(serial, "shell", START % quote(pkg))
    if NO_ACTIVITY in decode(r.stdout + r.stderr):
        return "aborted"
    deadline = time.monotonic() + wait
    while True:
        now = records(read(serial, GPU_CMD), pkg)
        changed = [v for v in now if now[v] != before.get(v)]
        if changed:
            return "angle" if any(loaded_angle(before.get(v), now[v]) for v in changed) \
                else "native"
        if time.monotonic() >= deadline:
            return "silent"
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


def trial(serial, games, pkgs, wait, saved, path):
    """Sets every game of the pair to angle and starts each game to try in
    turn; their outcomes. Interrupted or cut off from the phone, it puts the
    pair back first."""
    outcomes = {}
    game = None
    try:
        for key in (PKGS, VALUES):
            value = pkgs if key == PKGS else ",".join(["angle"] * len(pkgs.split(",")))
            if write_key(serial, "setting", key, value) != 0:
                raise Failed("%s: could not set %s for the trial" % (serial, key))
        print("ANGLE chosen for: %s" % printable(pkgs.replace(",", ", ")))
        for game in games:
            outcomes[game] = try_game(serial, game, wait)
            stop(serial, game)
            said = OUTCOMES[outcomes[game]]
            print("  %s: %s" % (printable(game), said % wait if "%" in said else said))
            sys.stdout.flush()
            game = None
    except BaseException as e:
        if isinstance(e, Failed):
            sys.stderr.write("deploy: %s\n" % e)
        what = "%s: %s" % (serial, "interrupted" if isinstance(e, KeyboardInterrupt)
                           else "the trial was cut short")
        if game:
            what += " while %s was tried" % printable(game)
        if put_pair_back(serial, saved, game):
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


def table(games, before, outcomes, after):
    rows = [("game", "before", "trial", "after")] + [
        (printable(g), printable(before.get(g, "-")), SHORT[outcomes[g]],
         printable(after.get(g, "-"))) for g in games]
    widths = [max(len(row[i]) for row in rows) for i in range(3)]
    for row in rows:
        print("  ".join(c.ljust(w) for c, w in zip(row, widths)) + "  " + row[3])


def untouched(serial):
    sys.stderr.write("deploy: %s: interrupted; nothing was changed or started\n" % serial)
    raise SystemExit(130)


def try_angle(serial, gamelist, dirs, backups, wait, binary, devsim):
    """The whole --try-angle on one phone; the run's exit status."""
    if not namespace.available():
        sys.stderr.write("deploy: --try-angle reads the phone as --plan does, on a simulated "
                         "device: %s\n" % namespace.UNAVAILABLE)
        return 1
    try:
        # The release first: an older phone is refused without the replay.
        version = read(serial, "getprop ro.build.version.release").strip()
        if not version or release_number(version) < FIRST_RELEASE:
            sys.stderr.write("deploy: %s: --try-angle needs Android 13 or later, where a "
                             "game's record says whether ANGLE loaded (this phone: %s); "
                             "nothing was changed or started\n"
                             % (serial, printable(version or "unknown")))
            return 1
        before, r, source, _ = plan.predict(serial, gamelist, binary, devsim)
    except KeyboardInterrupt:
        untouched(serial)
    pkgs, values = r["settings"].get(PKGS), r["settings"].get(VALUES)
    predicted = pair(pkgs, values)
    stopped = {c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]}
    # The GLES games the run would set back to native: those it force-stops
    # and then finds off ANGLE.
    games = [p for p in predicted if predicted[p] == "native" and p in stopped]
    kept = [p for p in predicted if predicted[p] == "angle"]
    print("game list: %s" % printable(source))
    if r["status"] not in (0, 2) or not games:
        print("No GLES game to try on ANGLE (the plan finds none that a run would set to "
              "native); a normal run follows.")
        return run.run_tool(serial, gamelist, dirs, backups)
    print("Trying ANGLE: %d game(s) started one after the other, each for up to %g s: %s"
          % (len(games), wait, printable(", ".join(games))))
    try:
        build, name, (saved, path) = run.prepare(serial, gamelist, dirs, backups)
    except KeyboardInterrupt:
        untouched(serial)
    outcomes = trial(serial, games, pkgs, wait, saved, path)
    outcomes.update(dict.fromkeys(kept, "kept"))
    print("--- the run (the backup above covers it too)")
    try:
        status = run.start(serial, build, name, gamelist)
    except KeyboardInterrupt:
        # Until the tool has written its own pair, the trial's is on the phone.
        sys.stderr.write("deploy: %s: interrupted before the run ended; the ANGLE pair may "
                         "still put every trial game on angle: put the phone back with "
                         "scripts/deploy --restore %s\n" % (serial, path))
        raise SystemExit(130)
    now = read_state(serial)[0]
    print("--- trial")
    old = pair(before[("setting", PKGS)], before[("setting", VALUES)])
    table([p for p in predicted if p in outcomes], old, outcomes,
          pair(now[("setting", PKGS)], now[("setting", VALUES)]))
    return status
