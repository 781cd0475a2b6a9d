"""scripts/deploy: runs velquor on attached phones over adb, safely: a plan
first, a backup before every run, a restore to undo one. Options are parsed
here and each command found in the table of vqrdeploy.commands; nothing
about one command lives here."""

import argparse
import math
import os
import shlex
import shutil
import sys

from sim import hostbuild
from vqrdeploy import ending, followup, many, version
from vqrdeploy.adbio import SERVER, Failed, terminal, use_server
from vqrdeploy.commands import COMMANDS

PROG = "deploy"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(2, "%s: error: %s; scripts/deploy --help shows every option\n"
                  % (self.prog, message))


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
    """An option that takes one file, and counts the others a pattern adds
    to refuse them (--restore), shows as taking one."""

    def _format_args(self, action, default_metavar):
        if action.nargs == argparse.ONE_OR_MORE and action.option_strings:
            return self._metavar_formatter(action, default_metavar)(1)[0]
        return super()._format_args(action, default_metavar)


class ShowVersion(argparse.Action):
    """--version: the project's version and commit, then the end."""

    def __call__(self, parser, namespace, values, option_string=None):
        print(version.line())
        parser.exit(0)


def parser():
    # One line for each option, however narrow the terminal.
    ap = Parser(
        prog="scripts/deploy", allow_abbrev=False,
        formatter_class=lambda prog: Formatter(prog, max_help_position=18, width=200),
        description="Run velquor on attached Android phones over adb: see what a run would do "
                    "(--plan), run it with a backup taken first, and put a backup back "
                    "(--restore).")
    ap.add_argument("--version", action=ShowVersion, nargs=0,
                    help="print the project's version and the checkout's commit")
    mode = ap.add_mutually_exclusive_group()
    for command in COMMANDS:
        command.add_flag(mode)
    ap.add_argument("-s", metavar="SERIAL", dest="serial",
                    help="only this phone, as adb names it (default: $ANDROID_SERIAL, else "
                         "every attached phone; for --restore, the backup's)")
    ap.add_argument("-H", metavar="HOST", dest="adb_host",
                    help="the adb server's host, passed to every adb call (default: "
                         "$ADB_SERVER_SOCKET, else adb's own server on this computer)")
    ap.add_argument("-P", metavar="PORT", dest="adb_port", type=port,
                    help="the adb server's port, passed to every adb call (default 5037)")
    ap.add_argument("--limit", metavar="SEC", dest="phone_timeout", type=seconds,
                    help="with several phones: end a phone's deploy that takes over SEC seconds, as "
                         "SIGTERM ends it (default: no limit)")
    ap.add_argument("--jobs", metavar="N", type=jobs,
                    help="serve at most N phones at once (default: every phone at once)")
    ap.add_argument("-d", metavar="DIR", dest="dirs", action="append",
                    help="where velquor64 and velquor32 are (repeatable; default: the kept "
                         "builds in prebuilt/, or a newer local build in build-android-*)")
    ap.add_argument("-b", metavar="DIR", dest="backups",
                    help="where backups go (default: $VELQUOR_BACKUP_DIR, else "
                         "./velquor-backups)")
    for command in COMMANDS:
        command.add_options(ap)
    ap.add_argument("--sim", metavar="PROFILE",
                    help="talk to a simulated phone of this profile, or of a file --collect "
                         "wrote (by its path), or to several profiles' (commas between), kept "
                         "in ./velquor-sim or $VELQUOR_SIM_DIR")
    ap.add_argument("gamelist", nargs="?", metavar="GAMELIST",
                    help="a game list file pushed to /data/local/tmp/gamelist.txt for the run "
                         "(for --plan, --status, --try-angle: used instead of the phone's)")
    return ap


def chosen(opts):
    """The command the options choose: the one whose option is given, else the run."""
    for command in COMMANDS:
        if command.flag and getattr(opts, command.flag.lstrip("-").replace("-", "_")):
            return command
    return next(c for c in COMMANDS if c.flag is None)


def check(ap, opts, command):
    """The rules every command shares, then the command's own."""
    for other in COMMANDS:
        for dest, option in other.options:
            if other is not command and getattr(opts, dest) not in (None, False):
                ap.error("%s goes with %s" % (option, other.flag))
    if opts.gamelist is not None:
        if not command.takes_gamelist:
            ap.error("%s takes no game list" % command.flag)
        if not os.path.lexists(opts.gamelist):
            ap.error("GAMELIST %s not found; give a game list file" % opts.gamelist)
        if os.path.isdir(opts.gamelist):
            ap.error("GAMELIST %s is a folder; give a game list file" % opts.gamelist)
        if not os.path.isfile(opts.gamelist):
            ap.error("GAMELIST %s is not a regular file; give a game list file" % opts.gamelist)
    if opts.serial == "":
        ap.error("-s '' names no phone; give a serial as 'adb devices' lists it")
    if opts.sim == "":
        ap.error("--sim '' names no simulated phone; scripts/demo --list shows them")
    if opts.sim is not None and (opts.adb_host is not None or opts.adb_port is not None):
        ap.error("-H and -P name a real phone's adb server: --sim reaches its simulated phones "
                 "through a private server of their own")
    if opts.sim is not None and opts.dirs is not None:
        ap.error("-d goes with a real phone: --sim pushes the host build (build/velquor) to the "
                 "simulated phone")
    command.check(ap, opts)


def prepare(opts, command):
    """Fills in what the options leave to the environment: the phone, the
    builds, the backups' folder, the host build, the simulated phone."""
    # As adb: with no -s, $ANDROID_SERIAL names the one phone (empty: unset).
    if opts.serial is None and opts.sim is None:
        opts.serial = os.environ.get("ANDROID_SERIAL") or None
    # No -d: the kept builds (prebuilt/), or a local build that is newer.
    opts.dirs = opts.dirs or None
    opts.backups = opts.backups or os.environ.get("VELQUOR_BACKUP_DIR") or "velquor-backups"
    use_server(opts.adb_host, opts.adb_port)
    opts.host = None
    if command.needs_host_build or opts.sim is not None:
        say = lambda text: sys.stderr.write("%s: %s\n" % (PROG, text))  # noqa: E731
        what = "the simulated phone" if opts.sim is not None else command.flag
        opts.host = hostbuild.host_build(say, what)
    if shutil.which("adb") is None:
        raise Failed("adb not found; install it (Debian: apt-get install adb) or put it on "
                     "PATH; simulated phones (--sim) are reached through it too")
    if opts.sim is not None:
        attach_sim(opts)


def attach_sim(opts):
    """--sim: the simulated phones started (or found running) and attached
    to their private server. (Imported here: a real phone's deploy has no
    use for the simulated phones' modules, the costliest to load.)"""
    from vqrdeploy import simlab, simphone
    if simlab.names_of(opts.sim):
        opts.dirs = [simlab.attach(simlab.names_of(opts.sim), *opts.host)]
    else:
        serial, builds = simphone.attach(opts.sim, *opts.host)
        opts.serial = opts.serial or serial
        opts.dirs = [builds]
    # The simulated phones' own server: the lock and every message name it.
    opts.adb_host, opts.adb_port = SERVER[1], int(SERVER[3])


def main(argv):
    ap = parser()
    opts = ap.parse_args(argv)
    # Each phone served at once is served by a deploy of the same words.
    opts.argv = list(argv)
    command = chosen(opts)
    check(ap, opts, command)
    # As the user typed it, for the lock to name the command holding a phone.
    opts.command_line = " ".join(shlex.quote(w) for w in ["scripts/deploy"] + list(argv))
    # Nothing of an earlier deploy in this process is kept (the tests run
    # most of theirs in one process).
    followup.SIM.clear()
    with ending.installed():
        return run(opts, command)


def run(opts, command):
    try:
        prepare(opts, command)
        if not command.per_phone:
            return command.execute(opts, None)
        return many.each_phone(opts, command)
    except (Failed, hostbuild.Failed) as e:
        sys.stdout.flush()
        sys.stderr.write("%s: %s\n" % (PROG, terminal(str(e))))
        return 1
    except KeyboardInterrupt as e:
        # Where a command had more to say, it said it and left with SystemExit.
        ending.say("%s: %s" % (PROG, ending.said(e)))
        return ending.status(e)
