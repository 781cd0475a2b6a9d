"""What a phone holds now: the global settings and the property a run may
change, and the properties and dumps the tool reads, taken in one adb call."""

from collections import namedtuple

from facts import releases

from vqrdeploy.shown import nextcommands
from vqrdeploy.phone.adbio import read_all
from vqrdeploy.text import Failed, printable
from vqrdeploy.android.rules import (BACKEND_PROP, PHONE_GAME_LIST, SETTING_KEYS, split_status,
                                     with_status)

PROBED_PROPS = ("ro.build.version.release", "ro.build.version.sdk", "ro.gfx.driver.0",
                "ro.gfx.driver.1", "ro.hardware.egl")
# The release as the platform itself says it: its API level, then its name
# (never the build fingerprint, which some ROMs dress as another release's).
RELEASE_CMDS = ["getprop ro.build.version.sdk", "getprop ro.build.version.release"]
# What the summary of several phones says of a phone too old for the tool.
NEEDS_NEWER = "needs Android 9"


def unserved(serial, sdk, release):
    """Why the tool cannot serve a phone of that API level and release (as
    getprop prints them), or None; the summary is told so."""
    why = releases.needs_newer(sdk, release)
    if why:
        serial.session.record(happened=NEEDS_NEWER, release=release.strip())
    return why


def refuse_unserved(serial, sdk=None, release=None, left="nothing was changed"):
    """Fails, before anything is pushed or written, on a phone older than
    the tool serves; the two properties are read unless given."""
    if sdk is None:
        sdk, release = read_all(serial, RELEASE_CMDS)
    why = unserved(serial, sdk, release)
    if why:
        raise Failed("%s: %s; %s" % (printable(serial), why, left), NEEDS_NEWER)
# Who made the phone: some makers refuse the shell user's settings writes.
MAKER_PROPS = ("ro.product.manufacturer", "ro.product.brand")
# Every package the phone has, and whether pm could say (rules.installed_packages).
PACKAGES_CMD = with_status("pm list packages 2>/dev/null")
# The tool's own command lines, so that a replay sees what it would see.
GPU_CMD = "dumpsys gpu 2>/dev/null"
PIPELINE_CMD = "dumpsys gfxinfo 2>/dev/null | grep -i 'Pipeline=' | head -n1"
# The phone's game list: what stands at its path (rules.list_kind), and
# what the tool reads there: only a regular file's bytes, never through a
# link (a collected file's part, by this very command).
LIST_TYPE_CMD = "ls -ld %s 2>/dev/null" % PHONE_GAME_LIST
LIST_FILE_CMD = "if [ -f %s ] && [ ! -L %s ]; then cat %s; fi" % ((PHONE_GAME_LIST,) * 3)


def push_blocker(serial, kind):
    """Why a game list cannot be pushed over what the phone has at its path,
    or None: adb replaces a file or a link there, but would put the list
    inside a folder, and cannot write over a pipe or a device."""
    if kind in (None, "file", "link"):
        return None
    return ("%s: %s on the phone is a %s, not a file, so the game list cannot be put there; "
            "remove it (%s) and try again"
            % (printable(serial), PHONE_GAME_LIST, kind,
               nextcommands.adb_line(serial, "shell", "rm", "-r", PHONE_GAME_LIST)))


# The listing with its exit status.
STATE_COMMANDS = ([with_status("settings list global 2>/dev/null")] +
                  ["settings get global %s 2>/dev/null" % k for k in SETTING_KEYS] +
                  ["getprop %s 2>/dev/null" % BACKEND_PROP])


def line_value(serial, text, what):
    if not text.endswith("\n"):
        raise Failed("%s: could not read %s" % (serial, what))
    return text[:-1]


def read_state(serial, extra=(), after_run=False):
    """state_of the phone's answers, and the outputs of the extra commands
    (after_run: read once the tool has run, when the phone may have
    changed); one adb call."""
    out = read_all(serial, STATE_COMMANDS + list(extra))
    listing, status = split_status(out[0])
    if status is None:
        raise Failed("%s: could not read settings list global" % serial)
    n = len(STATE_COMMANDS)
    return state_of(serial, listing, status, out[1:n - 1], out[n - 1], after_run), out[n:]


def state_of(serial, listing, status, values, prop, after_run=False):
    """Each global setting a run may change and the property, None when
    unset, from `settings list global` (its text and exit status), the
    answers of `settings get global` for SETTING_KEYS and getprop's for the
    property. "settings get" prints null both for an unset key and for the
    value "null"; the listing has a KEY=null line only for the second. A
    value holding a line feed runs on over several lines of the listing, so
    only an exact line counts. getprop prints an unset property as an empty
    line, and Android cannot remove a property once set, so empty counts as
    unset."""
    listed = set(listing.split("\n"))
    values = [line_value(serial, text, key) for key, text in zip(SETTING_KEYS, values)]
    # A listing that failed, or that lacks a key settings get shows, cannot
    # tell the unset keys from those holding the text "null".
    whole = status == 0 and all(v == "null" or any(line.startswith(k + "=") for line in listed)
                                  for k, v in zip(SETTING_KEYS, values))
    if not whole and "null" in values:
        raise Failed("%s: 'settings list global' %s, so a key that reads null cannot be told "
                     "unset from set to the text \"null\"%s; check that "
                     "'%s' lists the global settings"
                     % (printable(serial), "failed" if status != 0 else
                        "left out keys that are set", "" if after_run else "; nothing was changed",
                        nextcommands.adb_line(serial, "shell", "settings", "list", "global")))
    state = {}
    for key, value in zip(SETTING_KEYS, values):
        state[("setting", key)] = None if value == "null" and key + "=null" not in listed else value
    state[("property", BACKEND_PROP)] = line_value(serial, prop, BACKEND_PROP) or None
    return state


# What the tool would read on the phone: the state (read_state's), the probed
# properties and the maker's (None when unset), the GPU statistics and the
# pipeline line as the tool reads them, and the outputs of the extra reads.
ToolView = namedtuple("ToolView", "state props gpu pipeline extra")


def read_tool_view(serial, extra=()):
    """The phone as the tool would read it, a ToolView; one adb call."""
    names = PROBED_PROPS + MAKER_PROPS
    probes = ["getprop %s 2>/dev/null" % name for name in names]
    state, out = read_state(serial, probes + [GPU_CMD, PIPELINE_CMD] + list(extra))
    props = {name: line_value(serial, text, name) or None for name, text in zip(names, out)}
    n = len(names)
    return ToolView(state, props, out[n], out[n + 1], out[n + 2:])
