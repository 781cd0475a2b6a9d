"""scripts/deploy: runs velquor on attached phones over adb, safely: a plan
first, a backup before every run, a restore to undo one. Options are parsed
here and each command found in the table of vqrdeploy.commands; nothing
about one command lives here."""

import argparse
import os
import shlex
import shutil
import sys

from sim import hostbuild
from vqrdeploy import interrupts
from vqrdeploy.manyphones import phonerecord, serving
from vqrdeploy.usage import OPTIONS, Formatter, Parser, ShowVersion, jobs, port, seconds
from vqrdeploy.phone.adbio import Adb
from vqrdeploy.session import Session
from vqrdeploy.text import Failed, terminal
from vqrdeploy.commands import COMMANDS

PROG = "deploy"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# What the shared options fill in where a command does not take them.
UNSET = ("serial", "adb_host", "adb_port", "phone_timeout", "jobs", "dirs", "backups",
         "gamelist", "sim")


def parser():
    ap = Parser(
        prog="scripts/deploy", allow_abbrev=False, formatter_class=Formatter,
        description="Run velquor on attached Android phones over adb: see what a run would do "
                    "(plan), run it with a backup taken first (run), and put a backup back "
                    "(restore). "
                    "scripts/deploy COMMAND --help shows its options.")
    ap.add_argument("--version", action=ShowVersion, nargs=0,
                    help="print the project's version and the checkout's commit")
    sub = ap.add_subparsers(title="commands", metavar="COMMAND", parser_class=Parser)
    for command in COMMANDS:
        sp = sub.add_parser(command.name, help=command.help, description=command.help,
                            allow_abbrev=False, formatter_class=Formatter)
        add_shared(sp, command)
        command.add_options(sp)
        OPTIONS[command.name] = {o for a in sp._actions for o in a.option_strings}
        sp.set_defaults(command=command)
    return ap


def add_shared(sp, command):
    """The options every command takes, and those of the commands that
    serve each phone, push the tool, or take a game list."""
    sp.add_argument("-s", metavar="SERIAL", dest="serial",
                    help="only this phone, as adb names it (default: $ANDROID_SERIAL, else "
                         + ("the backup's)" if not command.per_phone else
                            "every attached phone)"))
    sp.add_argument("-H", metavar="HOST", dest="adb_host",
                    help="the adb server's host, passed to every adb call (default: "
                         "$ADB_SERVER_SOCKET, else adb's own server on this computer)")
    sp.add_argument("-P", metavar="PORT", dest="adb_port", type=port,
                    help="the adb server's port, passed to every adb call (default 5037)")
    if command.per_phone:
        sp.add_argument("--limit", metavar="SEC", dest="phone_timeout", type=seconds,
                        help="with several phones: end a phone's deploy that takes over SEC "
                             "seconds, as SIGTERM ends it (default: no limit)")
        sp.add_argument("--jobs", metavar="N", type=jobs,
                        help="serve at most N phones at once (default: every phone at once)")
    if command.pushes_tool:
        sp.add_argument("-d", metavar="DIR", dest="dirs", action="append",
                        help="where velquor64 and velquor32 are (repeatable; default: the kept "
                             "builds in prebuilt/, or a newer local build in build-android-*)")
        sp.add_argument("-b", metavar="DIR", dest="backups",
                        help="where backups go (default: $VELQUOR_BACKUP_DIR, else "
                             "./velquor-backups)")
    sp.add_argument("--sim", metavar="PROFILE",
                    help="talk to a simulated phone of this profile, or of a file collect "
                         "wrote (by its path), or to several profiles' (commas between), kept "
                         "in ./velquor-sim or $VELQUOR_SIM_DIR")
    if command.takes_gamelist:
        sp.add_argument("gamelist", nargs="?", metavar="GAMELIST", help=command.gamelist_help)


# The options that chose a command before the commands were words.
OLD_FORMS = {"--" + c.name: c.name for c in COMMANDS if c.name != "run"}


def refuse_unnamed(ap, argv):
    """Words that name no command: the list of commands, nothing changed;
    the old option forms and a bare game list each told their new form."""
    if not argv:
        ap.print_help(sys.stderr)
        ap.exit(2, "\nscripts/deploy: give a command, such as 'scripts/deploy plan'; "
                   "nothing was changed\n")
    if argv[0] in ("-h", "--help", "--version") or argv[0] in (c.name for c in COMMANDS):
        return
    old = [w for w in argv if w in OLD_FORMS]
    if old:
        ap.error("%s is a command now, not an option: scripts/deploy %s [options]; nothing "
                 "was changed" % (old[0], OLD_FORMS[old[0]]))
    if argv[0].startswith("-"):
        ap.error("options go after the command: scripts/deploy COMMAND %s ...; nothing was "
                 "changed" % shlex.quote(argv[0]))
    if os.path.isfile(argv[0]):
        ap.error("%s names no command; to run the tool with this game list: scripts/deploy "
                 "run %s; nothing was changed" % ((shlex.quote(argv[0]),) * 2))


def check(ap, opts, command):
    """The rules every command shares, then the command's own."""
    if opts.gamelist is not None:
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


def prepare(opts, command, out, err):
    """Fills in what the options leave to the environment: the phone, the
    builds, the backups' folder, the host build, the simulated phone; the
    session the command is handed."""
    # As adb: with no -s, $ANDROID_SERIAL names the one phone (empty: unset).
    if opts.serial is None and opts.sim is None:
        opts.serial = os.environ.get("ANDROID_SERIAL") or None
    # No -d: the kept builds (prebuilt/), or a local build that is newer.
    opts.dirs = opts.dirs or None
    opts.backups = opts.backups or os.environ.get("VELQUOR_BACKUP_DIR") or "velquor-backups"
    host = None
    if command.needs_host_build or opts.sim is not None:
        say = lambda text: err.write("%s: %s\n" % (PROG, text))  # noqa: E731
        what = "the simulated phone" if opts.sim is not None else command.name
        host = hostbuild.host_build(say, what)
    if shutil.which("adb") is None:
        raise Failed("adb not found; install it (Debian: apt-get install adb) or put it on "
                     "PATH; simulated phones (--sim) are reached through it too")
    # A phone's own deploy among several records for their summary.
    record = os.environ.get(phonerecord.VARIABLE)
    if opts.sim is not None:
        return Session(attach_sim(opts, host, err), out, err, sim=opts.sim, record_path=record,
                       host=host)
    return Session(Adb(opts.adb_host, opts.adb_port), out, err, record_path=record, host=host)


def attach_sim(opts, host, err):
    """--sim: the simulated phones started (or found running) and attached
    to their private server, whose client it returns. (Imported here: a
    real phone's deploy has no use for the simulated phones' modules, the
    costliest to load.)"""
    from vqrdeploy.simulated import simlab, simphone
    if simlab.names_of(opts.sim):
        attached = simlab.attach(err, simlab.names_of(opts.sim), *host)
    else:
        attached = simphone.attach(err, opts.sim, *host)
        opts.serial = opts.serial or attached.serial
    opts.dirs = [attached.builds]
    return attached.adb


def main(argv, out=None, err=None):
    """Runs the command argv names, saying what it does on out and err (the
    process's own unless given); its exit status. A usage error or --help
    is the parser's, on the process's streams."""
    ap = parser()
    refuse_unnamed(ap, argv)
    opts, extra = ap.parse_known_args(argv)
    if extra:
        # Told by the command's own parser, which names the command.
        sub_parser(ap, opts.command).error("unrecognized arguments: %s" % " ".join(extra))
    for dest in UNSET:
        setattr(opts, dest, getattr(opts, dest, None))
    # Each phone served at once is served by a deploy of the same words.
    opts.argv = list(argv)
    command = opts.command
    # The error of a usage the command refuses is its own parser's.
    check(sub_parser(ap, command), opts, command)
    # As the user typed it, for the lock to name the command holding a phone.
    opts.command_line = " ".join(shlex.quote(w) for w in ["scripts/deploy"] + list(argv))
    with interrupts.installed():
        return run(opts, command, sys.stdout if out is None else out,
                   sys.stderr if err is None else err)


def sub_parser(ap, command):
    return next(a for a in ap._actions if isinstance(a, argparse._SubParsersAction)) \
        .choices[command.name]


def run(opts, command, out, err):
    try:
        session = prepare(opts, command, out, err)
        if not command.per_phone:
            return command.execute(session, opts, None)
        return serving.each_phone(session, opts, command)
    except (Failed, hostbuild.Failed) as e:
        out.flush()
        err.write("%s: %s\n" % (PROG, terminal(str(e))))
        return 1
    except KeyboardInterrupt as e:
        # Where a command had more to say, it said it and left with SystemExit.
        interrupts.say(err, "%s: %s" % (PROG, interrupts.said(e)))
        return interrupts.status(e)
