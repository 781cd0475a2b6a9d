"""games: the games a phone has installed (Android 13 and later), printed
as a game list; it only reads the phone."""

import datetime
import re

from vqrdeploy.shown import nextcommands
from vqrdeploy.phone.adbio import read_all
from vqrdeploy.text import Failed, printable
from vqrdeploy.command import Command
from vqrdeploy.android.rules import MAX_GAMES, PACKAGE_NAME, release_number


class Games(Command):
    name = "games"
    help = "print the phone's installed games as a game list (Android 13+)"
    takes_gamelist = False
    # Its output is a game list, where only its # line may say more.
    banner = False
    # Several phones' lists follow one another, as one list.
    parallel = False

    def execute(self, session, opts, serial):
        return list_games(serial)


def list_games(serial):
    out, err = serial.session.out, serial.session.err
    release_out, dump = read_all(serial, ["getprop ro.build.version.release 2>/dev/null",
                                          "dumpsys game 2>/dev/null"])
    release_text = release_out.strip()
    shown = printable(serial)
    by_hand = nextcommands.adb_line(serial, "shell", "pm", "list", "packages", "-3")
    if release_number(release_text) < 13:
        raise Failed("%s: Android %s cannot list its games (that comes with Android 13); "
                     "'%s' lists the apps the user installed, to pick the games from by hand"
                     % (shown, printable(release_text), by_hand))
    if "*Dump GameManagerService*" not in dump:
        raise Failed("%s: the game service gave no list ('%s' shows what it says)"
                     % (shown, nextcommands.adb_line(serial, "shell", "dumpsys", "game")))
    names = []
    for m in re.finditer(r"(?m)^(?: No intervention found for package (\S+)|\[Name:(\S+) )",
                         dump):
        name = m.group(1) or m.group(2)
        if not PACKAGE_NAME.fullmatch(name):
            err.write("deploy: %s: skipped %s from the game service: not a package name\n"
                      % (shown, printable(name)))
        elif name not in names:
            names.append(name)
    if not names:
        raise Failed("%s: the game service lists no games (only apps whose category is game); "
                     "write a game list by hand: '%s' lists the apps the user installed"
                     % (shown, by_hand))
    taken = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    print("# games installed on %s, listed %s" % (shown, taken), file=out)
    for name in names[:MAX_GAMES]:
        print(name, file=out)
    if len(names) > MAX_GAMES:
        # Kept as # lines, to choose from by hand.
        print("# the tool reads %d games; these %d more are left out:"
              % (MAX_GAMES, len(names) - MAX_GAMES), file=out)
        for name in names[MAX_GAMES:]:
            print("# " + name, file=out)
        err.write("deploy: %s: %d games installed; the list holds the first %d, as many "
                  "as the tool reads, and names the rest on # lines\n"
                  % (shown, len(names), MAX_GAMES))
    return 0
