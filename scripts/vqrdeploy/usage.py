"""How scripts/deploy reads its words: the parser that ends a usage error
with where the help is, its help layout, the option types, --version."""

import argparse
import math
import re
import sys

from vqrdeploy import version
from vqrdeploy.commands import COMMANDS


class Parser(argparse.ArgumentParser):
    """Usage errors end with where the help is: the command's own, or the
    list of commands."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(2, "%s: error: %s; %s --help shows %s\n" % (
            self.prog, elsewhere(self.prog, message), self.prog,
            "its options" if self.prog != "scripts/deploy" else "the commands"))


def elsewhere(prog, message):
    """argparse's "unrecognized arguments" made to name the command an
    option belongs to, where it belongs to another."""
    found = re.match(r"unrecognized arguments: (\S+)", message)
    if found:
        word = found.group(1).split("=", 1)[0]
        owners = [c.name for c in COMMANDS if word in OPTIONS.get(c.name, ())]
        if owners:
            return "%s goes with %s, not with %s" % (word, " and ".join(owners),
                                                     prog.split(" ", 1)[-1])
    return message


def port(text):
    if not text.isdigit() or not 0 < int(text) < 65536:
        raise argparse.ArgumentTypeError("-P takes a port number, 1 to 65535")
    return int(text)


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError("--limit takes a number of seconds above 0")
    return value


def jobs(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError("--jobs takes a number of phones, 1 or more")
    return int(text)


class Formatter(argparse.HelpFormatter):
    """One line for each option, however narrow the terminal; an argument
    that takes one file, and counts the others a pattern adds to refuse
    them (restore FILE), shows as taking one."""

    def __init__(self, prog):
        super().__init__(prog, max_help_position=24, width=200)

    def add_argument(self, action):
        super().add_argument(action)
        if isinstance(action, argparse._SubParsersAction):
            # The commands are listed indented: their help starts after the
            # longest name, as an option's does.
            self._action_max_length = max(self._action_max_length, self._current_indent + 4 +
                                          max(len(name) for name in action.choices))

    def _format_args(self, action, default_metavar):
        if action.nargs == argparse.ONE_OR_MORE:
            return self._metavar_formatter(action, default_metavar)(1)[0]
        return super()._format_args(action, default_metavar)


class ShowVersion(argparse.Action):
    """--version: the project's version and commit, then the end."""

    def __call__(self, parser, namespace, values, option_string=None):
        print(version.line())
        parser.exit(0)


# The options each command takes, by command (for the usage error that
# names where another's option goes).
OPTIONS = {}
