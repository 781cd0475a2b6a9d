"""Global settings writes a phone refused: which keys, and what cures it on
that phone. Some makers refuse the adb shell user until a switch in
Developer options is set (rules.MAKER_SWITCHES); elsewhere the shell user
lacks the right on that phone."""


from vqrdeploy.phone.adbio import adb, read_all
from vqrdeploy.text import Failed, decode, printable, quote
from vqrdeploy.running.backup import unsavable
from vqrdeploy.phone.state import MAKER_PROPS, line_value, read_state
from vqrdeploy.android.rules import PKGS, VALUES, driver_keys, maker_switch, release_number

RELEASE_PROP = "ro.build.version.release"


def cure(maker):
    """What to do about refused writes on a phone of that maker
    (rules.maker_switch), as the end of a sentence."""
    if maker:
        name, switch = maker
        return ("%s phones refuse settings writes from the adb shell until you %s in Developer "
                "options; do so, then unplug and reconnect the phone (the switch takes effect "
                "on a new connection) and try again" % (name, switch))
    return ("the adb shell user lacks the right to write global settings on this phone "
            "(WRITE_SECURE_SETTINGS)")


def maker_warning(maker):
    """What the plan says before a run on a phone of those makers, or None."""
    if not maker:
        return None
    name, switch = maker
    return ("This is a %s phone: unless you %s in Developer options (and reconnected the phone "
            "since), it refuses every settings write from the adb shell, and a run changes no "
            "setting and ends with status 2." % (name, switch))


def refused_text(serial, keys, maker, when):
    """The phone refused to write these keys WHEN (" in the run", ...), and the cure."""
    return "%s: the phone refused to write %s%s: %s" % (printable(serial), ", ".join(keys), when,
                                                        cure(maker))


def say(serial, keys, maker, when):
    err = serial.session.err
    err.write("deploy: %s\n" % refused_text(serial, keys, maker, when))


FACT_PROPS = (RELEASE_PROP,) + MAKER_PROPS
FACT_CMDS = ["getprop %s 2>/dev/null" % n for n in FACT_PROPS]


def facts(serial, out):
    """The phone's release and maker (rules.maker_switch), from the outputs
    of FACT_CMDS."""
    values = [line_value(serial, text, name) for name, text in zip(FACT_PROPS, out)]
    return release_number(values[0]), maker_switch(values[1], values[2])


def maker_of(serial):
    """The phone's maker (rules.maker_switch); None also when unreadable."""
    try:
        return facts(serial, read_all(serial, FACT_CMDS))[1]
    except Failed:
        return None


def refuses(serial, key, value):
    """Whether the phone refuses a write of the key that leaves it as it is:
    its value put again, or an unset key deleted."""
    line = ("settings delete global %s" % key if value is None else
            "settings put global %s %s" % (key, quote(value)))
    r = adb(serial, "shell", line)
    return r.returncode != 0 or "SecurityException" in decode(r.stdout + r.stderr)


def after_run(serial):
    """After a run that ended with status 2: which of the keys the run
    writes on this release the phone refuses (each written again as it
    stands), said with the cure. Returns those keys."""
    err = serial.session.err
    try:
        state, out = read_state(serial, FACT_CMDS)
        release, maker = facts(serial, out)
        keys = (PKGS, VALUES) + driver_keys(release)
        # A value the shell cannot pass exactly is not written, even as it stands.
        refused = [k for k in keys if not unsavable(state[("setting", k)]) and
                   refuses(serial, k, state[("setting", k)])]
    except Failed as e:
        err.write("deploy: %s; could not find out which writes were refused\n" % e)
        return []
    if refused:
        say(serial, refused, maker, " in the run")
    return refused
