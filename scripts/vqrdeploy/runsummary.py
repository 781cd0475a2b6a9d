"""What a run ends with: its exit status in words, every setting and the
property before (as the backup saved them) and after (as the phone reads
now) in the plan's table, the apps outside the game list that lost a
setting, and the command that puts the backup back."""

from vqrdeploy import changetable, followup
from vqrdeploy.adbio import Failed, printable
from vqrdeploy.phone import read_state
from vqrdeploy.rules import PHONE_GAME_LIST, game_names

# The tool's exit statuses, as the README's table words them.
STATUS_WORDS = {
    0: "the run went through and every change applied",
    1: "the tool changed nothing: it refused its command line or its game list (its console "
       "above says which)",
    2: "the run went through, but the phone refused some changes (the lines above say which)",
}


def closing(serial, saved, path, status):
    """Prints what the run did to the phone: it is read again, with the game
    list the tool read, and set beside the backup taken before the run;
    returns the phone's state as read."""
    undo = followup.deploy_line("--restore", path)
    try:
        now, (listed,) = read_state(serial, ["cat %s 2>/dev/null" % PHONE_GAME_LIST],
                                    after_run=True)
    except Failed as e:
        # The tool has run: whatever the read says, the phone may have changed.
        raise Failed("%s: the tool ran (exit status %d), but the phone could not be read after "
                     "it: %s\nto undo the run: %s" % (printable(serial), status,
                                                      str(e).split("\n")[0], undo),
                     "the tool ran (status %d); the read after it failed: undo it with its "
                     "backup" % status)
    print("--- what the run did (exit status %d: %s)" % (status, STATUS_WORDS[status]))
    changetable.show(saved, now, game_names(listed), "run")
    print("to undo it: %s" % undo)
    return now
