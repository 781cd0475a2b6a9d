"""try-angle: each GLES game started once with ANGLE chosen for it, so that
its own GPU statistics record says whether ANGLE loads for it; then a run,
whose re-check keeps ANGLE where the record says so. A run alone cannot see
that: an app writes its record only when it starts."""


from sim import replay
from vqrdeploy import interrupts
from vqrdeploy.running import toolrun
from vqrdeploy.running import runsummary
from vqrdeploy.shown import nextcommands, table
from vqrdeploy.phone.adbio import read_all
from vqrdeploy.text import printable
from vqrdeploy.command import Command
from vqrdeploy.phone.state import RELEASE_CMDS, refuse_unserved
from vqrdeploy.running.predict import predict
from vqrdeploy.android.rules import PKGS, VALUES, release_number
from vqrdeploy.running.listcheck import not_installed
from vqrdeploy.running.trial import OUTCOMES, SHORT, Guard, pair_choices, run_trial

# No record says whether ANGLE loaded before this release.
FIRST_RELEASE = runsummary.TRIAL_RELEASE
DEFAULT_WAIT = 20
# Longer than any game takes to load its driver: a typing slip, not a wait.
MAX_WAIT = 3600


def show_table(out, games, before, outcomes, after):
    table.show(out, [("game", "before", "trial", "after")] + [
        (printable(g), printable(before.get(g, "-")), SHORT[outcomes[g]],
         printable(after.get(g, "-"))) for g in games])


def exit_untouched(serial, e):
    err = serial.session.err
    interrupts.say(err, "deploy: %s: %s; nothing was changed or started" % (printable(serial),
                                                                            interrupts.said(e)))
    raise SystemExit(interrupts.status(e))


def say_list(out, source, version, missing):
    """Where the game list is, what the trial cannot tell on this release,
    and the games it leaves out as not installed."""
    print("game list: %s" % printable(source), file=out)
    if release_number(version) < 14:
        print("(Android %s's records do not say whether a game draws with Vulkan, so the trial "
              "cannot tell Vulkan games from GLES ones: it tries those the plan would set to "
              "native, and a Vulkan game among them shows as not loading ANGLE)"
              % printable(version), file=out)
    for game in missing:
        print("  %s: %s" % (printable(game), OUTCOMES["missing"]), file=out)


def try_angle(serial, gamelist, dirs, backups, wait, binary, devsim):
    """The whole try-angle on one phone; the run's exit status."""
    out, err = serial.session.out, serial.session.err
    if not replay.available():
        err.write("deploy: try-angle reads the phone as plan does, on a simulated device: %s\n"
                  % replay.UNAVAILABLE)
        return 1
    try:
        # The release first: an older phone is refused without the replay.
        sdk, version = read_all(serial, RELEASE_CMDS)
        refuse_unserved(serial, sdk, version, "nothing was changed or started")
        version = version.strip()
        serial.session.record(release=version or None)
        if not version or release_number(version) < FIRST_RELEASE:
            err.write("deploy: %s: try-angle needs Android 13 or later, where a game's record "
                      "says whether ANGLE loaded (this phone: %s); nothing was changed or "
                      "started\n" % (printable(serial), printable(version or "unknown")))
            return 1
        made = predict(serial, gamelist, binary, devsim)
        before, r, source = made.before, made.run, made.source
    except KeyboardInterrupt as e:
        exit_untouched(serial, e)
    pkgs, values = r["settings"].get(PKGS), r["settings"].get(VALUES)
    predicted = pair_choices(pkgs, values)
    stopped = {c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]}
    # The GLES games the run would set back to native: those it force-stops
    # and then finds off ANGLE.
    games = [p for p in predicted if predicted[p] == "native" and p in stopped]
    kept = [p for p in predicted if predicted[p] == "angle"]
    # A game the phone does not have cannot start: it is not tried.
    missing = not_installed(games, made.installed)
    games = [p for p in games if p not in missing]
    say_list(out, source, version, missing)
    if r["status"] not in (0, 2) or not games:
        print("No GLES game to try on ANGLE (the plan finds none that a run would set to "
              "native); a normal run follows.", file=out)
        return toolrun.run_tool(serial, gamelist, dirs, backups)
    print("Trying ANGLE: %d game(s) started one after the other, each for up to %g s: %s"
          % (len(games), wait, printable(", ".join(games))), file=out)

    try:
        ready = toolrun.prepare(serial, gamelist, dirs, backups)
        saved, path = ready.saved.state, ready.saved.path
    except KeyboardInterrupt as e:
        exit_untouched(serial, e)
    restore_line = nextcommands.deploy_line(serial.session, "restore", path)
    with Guard(serial, saved, path, restore_line) as guard:
        outcomes = run_trial(serial, games, pkgs, wait, guard)
        guard.phase = "run"
        print("--- the run (the backup above covers it too)", file=out)
        status = toolrun.start(serial, ready.binary, ready.name, gamelist,
                               progress=guard.progress)
        outcomes.update(dict.fromkeys(kept, "kept"))
        outcomes.update(dict.fromkeys(missing, "missing"))
        after = None
        try:
            now = runsummary.closing(serial, saved, path, status, trial=True)
            after = pair_choices(now[("setting", PKGS)], now[("setting", VALUES)])
        finally:
            # Cut short, the table still shows the trial, the pair after it unread.
            print("--- trial", file=out)
            old = pair_choices(before[("setting", PKGS)], before[("setting", VALUES)])
            show_table(out, [p for p in predicted if p in outcomes], old, outcomes,
                       after if after is not None else {})
    return status


class TryAngle(Command):
    name = "try-angle"
    pushes_tool = True
    changes_phone = True
    help = ("start each GLES game once on ANGLE, then run; keeps ANGLE where it loaded "
            "(Android 13+)")
    needs_host_build = True

    def add_options(self, ap):
        ap.add_argument("--wait", metavar="SECONDS", type=float,
                        help="how long to wait for each game's driver to load "
                             "(default %d)" % DEFAULT_WAIT)

    def check(self, ap, opts):
        if opts.wait is not None and not 0 < opts.wait <= MAX_WAIT:
            ap.error("--wait takes a number of seconds above 0, at most %d (an hour)" % MAX_WAIT)

    def execute(self, session, opts, serial):
        return try_angle(serial, opts.gamelist, opts.dirs, opts.backups,
                         DEFAULT_WAIT if opts.wait is None else opts.wait, *session.host)
