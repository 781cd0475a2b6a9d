"""Every setting and the property a run may change, before and after, as one
table: the plan shows what a run would change, and a run ends by showing
what it changed, in the same rows, with the apps outside the game list that
lose a setting."""

from vqrdeploy.shown import table
from vqrdeploy.text import printable
from vqrdeploy.android.rules import KNOWN
from vqrdeploy.android.rules import (BACKEND_PROP, PKGS, SETTING_KEYS, VALUES, android_split,
                                     angle_choices)

# Long lists wrap within their column rather than push the next one along.
CAPS = (None, 36, 36)
# The plan says what a run would do; a run says what it did.
WORDS = {"plan": ("the run changes it", "lose"), "run": ("the run changed it", "lost")}


def after_of(result):
    """A replayed run's settings and property, keyed as a phone's state is."""
    after = {("setting", k): result["settings"].get(k) for k in SETTING_KEYS}
    after[("property", BACKEND_PROP)] = result["props"].get(BACKEND_PROP) or None
    return after


def show(out, before, after, games, tense):
    """Prints on out the table of every key, marking those that differ, then the
    apps outside the list of games that lose a setting; tense "plan" or "run"."""
    changed, verb = WORDS[tense]
    rows = [("  setting / property", "before", "after")]
    for kind, name in KNOWN:
        b, a = before[(kind, name)], after[(kind, name)]
        label = name + (" (property)" if kind == "property" else "")
        rows.append(("%s %s" % ("*" if a != b else " ", label), table.value(b), table.value(a)))
    table.show(out, rows, CAPS)
    print("(* %s)" % changed, file=out)
    lost = lost_settings(before, after, games)
    print("apps outside your list that %s their setting: %s" % (verb, "; ".join(
        "%s (%s)" % (printable(app), ", ".join(whats)) for app, whats in lost) or "none"), file=out)


def lost_settings(before, after, games):
    """The apps outside the game list that a change leaves without an entry
    they had in a list setting, each with what it had, in the order the
    settings name them: [(app, [what, ...])]. before and after map
    ("setting", key) to each key's value (None: unset), as a backup does."""
    def pair(state):
        pkgs, values = state[("setting", PKGS)], state[("setting", VALUES)]
        choices = angle_choices(pkgs, values)
        if choices is None:
            return {name: "ANGLE pair entry (a pair Android ignores)"
                    for name in android_split(pkgs)}
        return {name: "ANGLE choice " + word for name, word in choices.items()}
    had = {}
    new = pair(after)
    for app, what in pair(before).items():
        if app not in new:
            had.setdefault(app, []).append(what)
    for key in SETTING_KEYS[2:]:
        kept = android_split(after[("setting", key)])
        what = "driver " + ("opt-in" if key.endswith("_opt_in_apps") else "opt-out")
        for app in android_split(before[("setting", key)]):
            if app not in kept and what not in had.setdefault(app, []):
                had[app].append(what)
    return [(app, whats) for app, whats in had.items() if whats and app and app not in games]
