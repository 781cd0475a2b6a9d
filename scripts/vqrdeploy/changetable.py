"""Every setting and the property a run may change, before and after, as one
table: the plan shows what a run would change, and a run ends by showing
what it changed, in the same rows, with the apps outside the game list that
lose a setting."""

from vqrdeploy import table
from vqrdeploy.adbio import printable
from vqrdeploy.backup import KNOWN
from vqrdeploy.rules import BACKEND_PROP, SETTING_KEYS, lost_settings

# Long lists wrap within their column rather than push the next one along.
CAPS = (None, 36, 36)
# The plan says what a run would do; a run says what it did.
WORDS = {"plan": ("the run changes it", "lose"), "run": ("the run changed it", "lost")}


def after_of(result):
    """A replayed run's settings and property, keyed as a phone's state is."""
    after = {("setting", k): result["settings"].get(k) for k in SETTING_KEYS}
    after[("property", BACKEND_PROP)] = result["props"].get(BACKEND_PROP) or None
    return after


def show(before, after, games, tense):
    """Prints the table of every key, marking those that differ, then the
    apps outside the list of games that lose a setting; tense "plan" or "run"."""
    changed, verb = WORDS[tense]
    rows = [("  setting / property", "before", "after")]
    for kind, name in KNOWN:
        b, a = before[(kind, name)], after[(kind, name)]
        label = name + (" (property)" if kind == "property" else "")
        rows.append(("%s %s" % ("*" if a != b else " ", label), table.value(b), table.value(a)))
    table.show(rows, CAPS)
    print("(* %s)" % changed)
    lost = lost_settings(before, after, games)
    print("apps outside your list that %s their setting: %s" % (verb, "; ".join(
        "%s (%s)" % (printable(app), ", ".join(whats)) for app, whats in lost) or "none"))
