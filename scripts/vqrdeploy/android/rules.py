"""Android's rules as the tool and the phone apply them: what a package name
is, how a game list is read, how a list setting splits, what the ANGLE pair
chooses, how an exit status comes back through exec-out. Plain functions of
text: no adb, no files."""

import collections
import re

from facts import angle, paths, releases

# Every global setting a run may write or delete: the ANGLE pair, and the
# updatable driver's opt-in and opt-out lists under their names before and
# from Android 12.
PKGS = "angle_gl_driver_selection_pkgs"
VALUES = "angle_gl_driver_selection_values"
SETTING_KEYS = (
    PKGS,
    VALUES,
    "game_driver_opt_in_apps",
    "game_driver_opt_out_apps",
    "updatable_driver_production_opt_in_apps",
    "updatable_driver_production_opt_out_apps",
)
BACKEND_PROP = "debug.renderengine.backend"
# Every key a run may change, each as (kind, name), in the order a backup
# and the table of changes list them.
KNOWN = [("setting", k) for k in SETTING_KEYS] + [("property", BACKEND_PROP)]
# The longest value the phone's shell can pass to `settings`: Linux takes an
# argument of at most 32 pages (4 KiB on most phones), its closing NUL
# among them.
LONGEST_VALUE = 32 * 4096 - 1
PHONE_GAME_LIST, REPORT_LOG = paths.GAME_LIST, paths.REPORT_LOG
MAX_GAMES = 64
# The tool keeps this many bytes of a game list line, its terminator among them.
GAME_LINE_SIZE = 160

# The first letter of `ls -ld` names the file type the same way in toybox
# (every Android release) and elsewhere.
LIST_KINDS = {"-": "file", "l": "link", "d": "folder", "p": "pipe", "c": "device",
              "b": "device", "s": "socket"}

# A package name as the tool takes one from a game list: two or more
# segments joined by single dots, each an ASCII letter and then letters,
# digits or underscores.
PACKAGE_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+")


def too_long(value):
    """Whether a setting's value is too long to write from the phone's shell."""
    return value is not None and len(value.encode("utf-8", "surrogateescape")) > LONGEST_VALUE


def list_kind(ls_output):
    """What stands at a path, from `ls -ld PATH` output: None when nothing
    does, else a word of LIST_KINDS ("special file" for another letter)."""
    return LIST_KINDS.get(ls_output[:1], "special file") if ls_output else None


# What the tool does with a line it does not take as it stands, as
# check_game_list names it: (kind, reason). The first two are the tool's own
# words for a line it skips.
LIST_MAX = 4095
NOT_A_NAME = ("not-a-name", "not a package name")
LISTS_FULL = ("lists-full", "the lists are full (%d characters)" % LIST_MAX)
TOO_LONG = ("too-long", "longer than %d characters: the tool keeps only the first %d"
            % ((GAME_LINE_SIZE - 1,) * 2))
REPEAT = ("repeat", "listed already on line %d: the tool takes it twice")
BEYOND = ("beyond", "after the %dth name: the tool stops reading there" % MAX_GAMES)
Problem = collections.namedtuple("Problem", "line kind reason text")


def check_game_list(data):
    """The names the tool takes from a game list (bytes or text), in its
    order, a repeat as often as it stands, and the problems: each a line
    number, a kind and reason of the table above, and the line's text. As
    the tool reads it: a byte order mark dropped; a line kept to 159 bytes
    and to its first NUL; CRs, then blanks, dropped at its end, blanks at its
    start; blank and # lines passed over in silence; at most 64 names, and
    none that would make the names joined by commas longer than a list
    setting holds."""
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    lines = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    lines = lines.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    names, problems, first, joined = [], [], {}, 0
    for n, raw in enumerate(lines, 1):
        whole = raw.split(b"\0")[0]
        line = whole[:GAME_LINE_SIZE - 1].rstrip(b"\r").rstrip(b" \t").lstrip(b" \t")
        line = line.decode("utf-8", "surrogateescape")
        if not line or line.startswith("#"):
            continue
        if len(names) == MAX_GAMES:
            problems.append(Problem(n, BEYOND[0], BEYOND[1], line))
            continue
        said = [TOO_LONG] if whole[GAME_LINE_SIZE - 1:].strip(b" \t\r") else []
        if not PACKAGE_NAME.fullmatch(line):
            said.append(NOT_A_NAME)
        elif joined + len(line) + (1 if names else 0) > LIST_MAX:
            said.append(LISTS_FULL)
        else:
            joined += len(line) + (1 if names else 0)
            names.append(line)
            if line in first:
                said.append((REPEAT[0], REPEAT[1] % first[line]))
            first.setdefault(line, n)
        if said:
            problems.append(Problem(n, said[-1][0], "; ".join(r for _, r in said), line))
    return names, problems


def game_names(text):
    """The games a game list names, each once, in the order the tool takes them."""
    return list(dict.fromkeys(check_game_list(text)[0]))


# How a read carries a command's exit status through adb exec-out, which
# passes none on: on a line of its own after the output, with a line feed of
# its own before it, so that the output comes back byte for byte. (The mark
# is the answer's last line: nothing the command prints can come after it.)
STATUS_MARK = "vqr-status"


def with_status(cmd):
    """The command line whose answer split_status takes apart."""
    return "%s; s=$?; echo; echo %s $s" % (cmd, STATUS_MARK)


def split_status(out):
    """(the command's output, its exit status) from a with_status command's
    answer; the status is None where the answer was cut short."""
    text, found, status = out.rpartition("\n%s " % STATUS_MARK)
    if not found or not re.fullmatch(r"-?\d+\n", status):
        return out, None
    return text, int(status)


def installed_packages(listing, status):
    """The packages `pm list packages` names, from what it printed and its
    exit status; None when it failed or named none, as then nothing can be
    said not to be installed."""
    names = {line[8:] for line in listing.split("\n") if line.startswith("package:")}
    return names if status == 0 and names else None


# Makers whose phones refuse the adb shell user's global settings writes
# until a switch in Developer options is set, by the words of
# ro.product.manufacturer or ro.product.brand (case aside).
XIAOMI = ("Xiaomi (MIUI, HyperOS)", 'turn on "USB debugging (Security settings)"')
COLOROS = ("OPPO/realme (ColorOS)", 'turn off "Disable permission monitoring"')
MAKER_SWITCHES = {"xiaomi": XIAOMI, "redmi": XIAOMI, "poco": XIAOMI,
                  "oppo": COLOROS, "realme": COLOROS}


def maker_switch(manufacturer, brand):
    """(maker, switch) of a maker of MAKER_SWITCHES, or None."""
    for word in (manufacturer, brand):
        found = MAKER_SWITCHES.get((word or "").strip().lower())
        if found:
            return found
    return None


# What Android is, where its release is a code word (a preview build): the
# newest release, newer than any number.
PREVIEW = 99


def release_number(text):
    """The release ro.build.version.release starts with ("12L" is 12); a
    preview build names its release with a word and is the newest (PREVIEW)."""
    m = re.match(r"\d+", text or "")
    return int(m.group()) if m else PREVIEW


def api_of_release(release):
    """The API level of a release number as release_number gives it (12 for
    12L too, whose names are 12's)."""
    return releases.NEWEST_API if release >= PREVIEW else \
        releases.api_of("", str(release)) or releases.NEWEST_API


def driver_keys(release):
    """The updatable driver's opt-in and opt-out settings on a release."""
    return angle.driver_lists(api_of_release(release))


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


# The first release with ANGLE, and the setting that puts every app on it.
FIRST_ANGLE_RELEASE = int(releases.RELEASE_OF_API[angle.FIRST_ANGLE_API])
ALL_ANGLE = angle.ALL_ANGLE


def game_mode_angle(games_dump, pkg):
    """Whether the game service's listing gives one of the game's modes ANGLE
    ("Use Angle:true" in its line of `dumpsys game`)."""
    for line in games_dump.split("\n"):
        if line.startswith("[Name:%s " % pkg):
            return "Use Angle:true" in line
    return False


def android_angle(pkg, api, pkgs, values, all_angle, egl_angle, mode_angle):
    """What Android of that API level does about ANGLE for the package: (the
    pair's word as Android takes it: angle, native, default or ignored, or
    none before ANGLE; what overrides or may override it, or None)."""
    choices = angle_choices(pkgs, values)
    word = "ignored" if choices is None else choices.get(pkg)
    word = word if word in ("angle", "native", "ignored") else "default"
    return angle.decide(api, word, all_angle, egl_angle, mode_angle)
