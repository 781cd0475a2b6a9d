"""What a phone holds now: the global settings and the property a run may
change, and the properties and dumps the tool reads, taken in one adb call."""

import re
import shlex

from adbio import Failed, read_all

# Every global setting a run may write or delete: the ANGLE pair, and the
# updatable driver's opt-in and opt-out lists under their names before and
# from Android 12.
SETTING_KEYS = (
    "angle_gl_driver_selection_pkgs",
    "angle_gl_driver_selection_values",
    "game_driver_opt_in_apps",
    "game_driver_opt_out_apps",
    "updatable_driver_production_opt_in_apps",
    "updatable_driver_production_opt_out_apps",
)
BACKEND_PROP = "debug.renderengine.backend"
PROBED_PROPS = ("ro.build.version.release", "ro.gfx.driver.0", "ro.gfx.driver.1", "ro.hardware.egl")
# The tool's own command lines, so that a replay sees what it would see.
GPU_CMD = "dumpsys gpu 2>/dev/null"
PIPELINE_CMD = "dumpsys gfxinfo 2>/dev/null | grep -i 'Pipeline=' | head -n1"
PHONE_GAME_LIST = "/data/local/tmp/gamelist.txt"
REPORT_LOG = "/sdcard/tapu_vqr.log"
# The first letter of ls -l names the file type the same way in toybox (every
# Android release) and elsewhere.
LIST_TYPE_CMD = "ls -ld %s 2>/dev/null" % PHONE_GAME_LIST
LIST_KINDS = {"-": "file", "l": "link", "d": "folder", "p": "pipe", "c": "device",
              "b": "device", "s": "socket"}


def list_kind(ls_output):
    """What is at the phone's game list path, from LIST_TYPE_CMD's output:
    None when nothing is, else a word of LIST_KINDS."""
    return LIST_KINDS.get(ls_output[:1], "special file") if ls_output else None


def push_refusal(serial, kind):
    """Why a game list cannot be pushed over what the phone has at its path,
    or None: adb replaces a file or a link there, but would put the list
    inside a folder, and cannot write over a pipe or a device."""
    if kind in (None, "file", "link"):
        return None
    return ("%s: %s on the phone is a %s, not a file, so the game list cannot be put there; "
            "remove it (adb -s %s shell rm -r %s) and try again"
            % (serial, PHONE_GAME_LIST, kind, shlex.quote(serial), PHONE_GAME_LIST))

# The listing's exit status follows it on a line of its own.
STATE_COMMANDS = (["settings list global 2>/dev/null; echo $?"] +
                  ["settings get global %s 2>/dev/null" % k for k in SETTING_KEYS] +
                  ["getprop %s 2>/dev/null" % BACKEND_PROP])


def line_value(serial, text, what):
    if not text.endswith("\n"):
        raise Failed("%s: could not read %s" % (serial, what))
    return text[:-1]


def read_state(serial, extra=()):
    """Each global setting a run may change and the property, None when
    unset, and the outputs of the extra commands. "settings get" prints null
    both for an unset key and for the value "null"; the listing has a KEY=null
    line only for the second. A value holding a line feed runs on over
    several lines of the listing, so only an exact line counts. getprop
    prints an unset property as an empty line, and Android cannot remove a
    property once set, so empty counts as unset."""
    out = read_all(serial, STATE_COMMANDS + list(extra))
    listing, _, status = line_value(serial, out[0], "settings list global").rpartition("\n")
    listed = set(listing.split("\n"))
    values = [line_value(serial, text, key) for key, text in zip(SETTING_KEYS, out[1:])]
    # A listing that failed, or that lacks a key settings get shows, cannot
    # tell the unset keys from those holding the text "null".
    whole = status == "0" and all(v == "null" or any(line.startswith(k + "=") for line in listed)
                                  for k, v in zip(SETTING_KEYS, values))
    if not whole and "null" in values:
        raise Failed("%s: 'settings list global' %s, so a key that reads null cannot be told "
                     "unset from set to the text \"null\"; nothing was changed; check that "
                     "'adb -s %s shell settings list global' lists the global settings"
                     % (serial, "failed" if status != "0" else "left out keys that are set",
                        shlex.quote(serial)))
    state = {}
    for key, value in zip(SETTING_KEYS, values):
        state[("setting", key)] = None if value == "null" and key + "=null" not in listed else value
    prop = out[len(STATE_COMMANDS) - 1]
    state[("property", BACKEND_PROP)] = line_value(serial, prop, BACKEND_PROP) or None
    return state, out[len(STATE_COMMANDS):]


def read_tool_view(serial, extra=()):
    """The state, the probed properties (None when unset), the GPU statistics
    and the pipeline line as the tool reads them, and the extra outputs."""
    probes = ["getprop %s 2>/dev/null" % name for name in PROBED_PROPS]
    state, out = read_state(serial, probes + [GPU_CMD, PIPELINE_CMD] + list(extra))
    props = {name: line_value(serial, text, name) or None
             for name, text in zip(PROBED_PROPS, out)}
    n = len(PROBED_PROPS)
    return state, props, out[n], out[n + 1], out[n + 2:]


# A package name as the tool takes one from a game list: two or more
# segments joined by single dots, each an ASCII letter and then letters,
# digits or underscores.
PACKAGE_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+")


def game_names(text):
    """The games a game list names, as the tool reads the file: a byte order
    mark, blanks around a line and CR dropped, blank and # lines and lines
    that are not package names skipped, each name once, the first 64."""
    names = []
    for line in text.lstrip("\ufeff").split("\n"):
        name = line[:159].strip(" \t\r")
        if PACKAGE_NAME.fullmatch(name) and name not in names and len(names) < 64:
            names.append(name)
    return names


def release_number(text):
    """The release ro.build.version.release starts with ("12L" is 12); a
    preview build names its release with a word and is taken as newer than
    any number (99)."""
    m = re.match(r"\d+", text or "")
    return int(m.group()) if m else 99


def android_split(value):
    """A list setting as Android reads it: split at commas with no trimming;
    Java's split drops empty words at the end. Unset is an empty list."""
    if value is None:
        return []
    if value == "":
        return [""]
    words = value.split(",")
    while words and words[-1] == "":
        words.pop()
    return words


def angle_choices(pkgs, values):
    """Each package's word in the ANGLE pair as Android reads it (the first
    entry of a package counts), or None when the lists differ in length and
    Android ignores the pair whole."""
    names, words = android_split(pkgs), android_split(values)
    if len(names) != len(words):
        return None
    choices = {}
    for name, word in zip(names, words):
        choices.setdefault(name, word)
    return choices


def app_records(gpu, pkg):
    """The package's records in a GPU statistics dump, in the order printed,
    each as its lines from the appPackageName line on: a record ends at an
    empty line or at the next record's first line, as the tool reads it."""
    lines = gpu.replace("\r", "").split("\n")
    head = "appPackageName = " + pkg
    out = []
    for i, line in enumerate(lines):
        if line != head:
            continue
        record = [line]
        for more in lines[i + 1:]:
            if not more or more.startswith("appPackageName = "):
                break
            record.append(more)
        out.append(record)
    return out
