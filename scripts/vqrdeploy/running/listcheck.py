"""What deploy says about a game list before it is pushed or used: the
lines the tool would skip, cut, take twice or never read (rules.
check_game_list), and the names the phone does not have; the game list
status reads."""

import shlex
from collections import namedtuple

from vqrdeploy.text import Failed, printable
from vqrdeploy.android.rules import PHONE_GAME_LIST, check_game_list, list_kind


def not_installed(names, installed):
    """The names, each once, that the phone does not have; none when pm
    could not say (installed None)."""
    if installed is None:
        return []
    return [n for n in dict.fromkeys(names) if n not in installed]


def warnings(data, installed):
    """The names the tool takes from the list, and a line for each thing
    wrong with it."""
    names, problems = check_game_list(data)
    said = ["line %d: %s: %s" % (p.line, printable(p.text), p.reason) for p in problems]
    said += ["%s: not installed on the phone ('pm list packages' does not list it)"
             % printable(n) for n in not_installed(names, installed)]
    return names, said


def check_before_push(serial, path, installed):
    """Says on standard error what is wrong with the game list file about to
    be pushed, and refuses one from which the tool would take no name."""
    err = serial.session.err
    with open(path, "rb") as f:
        names, said = warnings(f.read(), installed)
    for line in said:
        err.write("deploy: %s: %s: %s\n" % (printable(serial), printable(path), line))
    if not names:
        raise Failed("%s: %s holds no package name the tool would take (one a line, such as "
                     "com.example.game; 'scripts/deploy games -s %s' lists the games of a phone "
                     "of Android 13 or later); "
                     "nothing was pushed and %s on the phone is as it was"
                     % (printable(serial), printable(path), printable(shlex.quote(serial)),
                        PHONE_GAME_LIST))
    return names


# The game list status reads: the games, where the list is, and the lines
# said about its problems, as the plan says them.
ListRead = namedtuple("ListRead", "games source said")


def read_list(serial, gamelist_path, list_outs, installed):
    """The game list given or the phone's, a ListRead; Failed where a list
    holds no name the tool takes."""
    if gamelist_path:
        with open(gamelist_path, "rb") as f:
            data, source = f.read(), gamelist_path
    elif list_kind(list_outs[0]) == "file":
        data, source = list_outs[1], PHONE_GAME_LIST + " on the phone"
    else:
        return ListRead([], "none (no %s on the phone)" % PHONE_GAME_LIST, [])
    names, said = warnings(data, installed)
    if not names:
        raise Failed("%s: the game list %s holds no package name the tool would take (one a line, "
                     "such as com.example.game)%s; write one (scripts/deploy games -s %s lists "
                     "the games of a phone of Android 13 or later) and give it: scripts/deploy "
                     "status -s %s my-games.txt" % (
                         serial, printable(source),
                         "".join("; " + line for line in said[:3]),
                         shlex.quote(serial), shlex.quote(serial)))
    return ListRead(list(dict.fromkeys(names)), source, said)
