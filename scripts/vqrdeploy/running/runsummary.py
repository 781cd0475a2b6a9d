"""What a run ends with: its exit status in words, every setting and the
property before (as the backup saved them) and after (as the phone reads
now) in the plan's table, the apps outside the game list that lost a
setting, and the command that puts the backup back."""

from vqrdeploy.shown import changetable, nextcommands
from vqrdeploy.text import Failed, printable
from vqrdeploy.phone.state import LIST_FILE_CMD, read_state
from vqrdeploy.android.rules import (FIRST_ANGLE_RELEASE, PKGS, VALUES, angle_choices, game_names,
                                     release_number)

# The first release whose records say whether ANGLE loaded (try-angle).
TRIAL_RELEASE = 13

# The tool's exit statuses, as the README's table words them.
STATUS_WORDS = {
    0: "the run went through and every change applied",
    1: "the tool changed nothing: it refused its command line or its game list (its console "
       "above says which)",
    2: "the run went through, but the phone refused some changes (the lines above say which)",
}


def set_native(after, games):
    """The listed games the pair after a run sets to native: the GLES games
    the tool force-stopped and found off ANGLE at its re-check."""
    choices = angle_choices(after[("setting", PKGS)], after[("setting", VALUES)]) or {}
    return [g for g in games if choices.get(g) == "native"]


def gles_lines(session, after, games, gamelist, tense, release, egl_angle=False):
    """What a run does (tense "run") or would do ("plan") to GLES games, and
    the command that tries ANGLE on them for real (Android 13+, where a
    game's record says whether ANGLE loaded); none without them, or on a
    release without ANGLE. Where the system's own GLES driver is ANGLE
    (egl_angle), they run on ANGLE whatever the pair says."""
    native = set_native(after, games)
    if not native or release < FIRST_ANGLE_RELEASE:
        return []
    verb = ("force-stopped and set back to native" if tense == "run"
            else "would be force-stopped and set back to native")
    if egl_angle:
        return ["GLES games %s: %s; the system GLES driver is ANGLE (ro.hardware.egl=angle), "
                "so they run on ANGLE whatever the pair says: no trial is needed"
                % (verb, ", ".join(printable(g) for g in native))]
    return ["GLES games %s: %s: the re-check comes right after the stop, before the game "
            "has started again, so its statistics still show its last start, without ANGLE"
            % (verb, ", ".join(printable(g) for g in native)),
            "to give them ANGLE where it loads (each started once on ANGLE, then the run): %s"
            % nextcommands.deploy_line(session, "try-angle", *([gamelist] if gamelist else []))
            if release >= TRIAL_RELEASE else
            "(a trial of ANGLE on them, try-angle, needs Android 13 or later)"]


def closing(serial, saved, path, status, gamelist=None, trial=False):
    """Prints what the run did to the phone: it is read again, with the game
    list the tool read, and set beside the backup taken before the run;
    returns the phone's state as read. Outside a trial it names the GLES
    games the run set back to native, and the trial for them."""
    out = serial.session.out
    undo = nextcommands.deploy_line(serial.session, "restore", path)
    try:
        now, (listed, release, egl) = read_state(
            serial, [LIST_FILE_CMD, "getprop ro.build.version.release",
                     "getprop ro.hardware.egl"], after_run=True)
    except Failed as e:
        # The tool has run: whatever the read says, the phone may have changed.
        raise Failed("%s: the tool ran (exit status %d), but the phone could not be read after "
                     "it: %s\nto undo the run: %s" % (printable(serial), status,
                                                      str(e).split("\n")[0], undo),
                     "the tool ran (status %d); the read after it failed: undo it with its "
                     "backup" % status)
    print("--- what the run did (exit status %d: %s)" % (status, STATUS_WORDS[status]), file=out)
    changetable.show(out, saved, now, game_names(listed), "run")
    if not trial:
        for line in gles_lines(serial.session, now, game_names(listed), gamelist, "run",
                               release_number(release.strip()), egl.strip() == "angle"):
            print(line, file=out)
    print("to undo it: %s" % undo, file=out)
    return now
