"""scripts/deploy: runs velquor on attached phones over adb, safely: a plan
first, a backup before every run, a restore to undo one."""

import argparse
import math
import os
import subprocess
import sys

# Nothing is written into the checkout (no __pycache__), here or in the plan.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from adbio import Failed, attached, check_attached, printable  # noqa: E402

PROG = "deploy"
# How long --try-angle waits for each game's driver to load.
DEFAULT_WAIT = 20


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(2, "%s: error: %s; scripts/deploy --help shows every option\n"
                  % (self.prog, message))


def parser():
    # One line for each option, however narrow the terminal.
    ap = Parser(
        prog="scripts/deploy", allow_abbrev=False,
        formatter_class=lambda prog: argparse.HelpFormatter(prog, max_help_position=18,
                                                            width=200),
        description="Run velquor on attached Android phones over adb: see what a run would do "
                    "(--plan), run it with a backup taken first, and put a backup back "
                    "(--restore).")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--plan", action="store_true",
                      help="show what a run would change, changing nothing on the phone")
    mode.add_argument("--restore", metavar="FILE",
                      help="put back every key of a whole backup file, and read them back")
    mode.add_argument("--status", action="store_true",
                      help="show what the phone runs now for each game, changing nothing")
    mode.add_argument("--games", action="store_true",
                      help="print the phone's installed games as a game list (Android 13+)")
    mode.add_argument("--try-angle", action="store_true",
                      help="start each GLES game once on ANGLE, then run; keeps ANGLE where "
                           "it loaded (Android 13+)")
    ap.add_argument("-s", metavar="SERIAL", dest="serial",
                    help="only this phone, as adb names it (default: $ANDROID_SERIAL, else "
                         "every attached phone; for --restore, the backup's)")
    ap.add_argument("-d", metavar="DIR", dest="dirs", action="append",
                    help="where velquor64 and velquor32 are (repeatable; default: "
                         "build-android-arm64, build-android-armv7)")
    ap.add_argument("-b", metavar="DIR", dest="backups",
                    help="where backups go (default: $VELQUOR_BACKUP_DIR, else "
                         "./velquor-backups)")
    ap.add_argument("--force", action="store_true",
                    help="with --restore: restore a backup taken from another phone")
    ap.add_argument("--wait", metavar="SECONDS", type=float,
                    help="with --try-angle: how long to wait for each game's driver to load "
                         "(default 20)")
    ap.add_argument("--sim", metavar="PROFILE",
                    help="talk to a simulated phone of this profile instead of a real one "
                         "(kept in ./velquor-sim or $VELQUOR_SIM_DIR)")
    ap.add_argument("gamelist", nargs="?", metavar="GAMELIST",
                    help="a game list file pushed to /data/local/tmp/gamelist.txt for the run "
                         "(for --plan, --status, --try-angle: used instead of the phone's)")
    return ap


def host_build():
    """The host build of the tool and the simulated device, for the plan;
    built when missing."""
    given = os.environ.get("VELQUOR_HOST_BUILD")
    folder = given or os.path.join(ROOT, "build")
    tool, devsim = os.path.join(folder, "velquor"), os.path.join(folder, "devsim")
    if not given and not (os.access(tool, os.X_OK) and os.access(devsim, os.X_OK)):
        sys.stderr.write("%s: building the host tool for the plan in %s\n" % (PROG, folder))
        for cmd in (["cmake", "--preset", "host"],
                    ["cmake", "--build", "--preset", "host", "--target", "velquor", "devsim"]):
            subprocess.run(cmd, cwd=ROOT, stdout=subprocess.DEVNULL)
    if not (os.access(tool, os.X_OK) and os.access(devsim, os.X_OK)):
        raise Failed("no host build of velquor and devsim in %s (cmake --preset host && "
                     "cmake --build --preset host)" % folder)
    return tool, devsim


def serials_for(a):
    if a.serial is not None:
        check_attached(a.serial)
        return [a.serial]
    found = attached()
    if not found:
        raise Failed("no device attached (see 'adb devices')")
    return found


def dispatch(a):
    if a.restore:
        import backup
        return backup.restore(a.restore, a.serial, a.force)
    if a.gamelist and not os.path.exists(a.gamelist):
        raise Failed("game list '%s' not found" % a.gamelist)
    if a.gamelist and not os.path.isfile(a.gamelist):
        raise Failed("game list '%s' is not a regular file; give a game list file" % a.gamelist)
    serials = serials_for(a)
    failed = 0
    for serial in serials:
        if not a.games:  # its output is a game list, where only its # line may say more
            print("=== %s" % printable(serial))
        sys.stdout.flush()
        try:
            if a.plan:
                import plan
                status = plan.plan(serial, a.gamelist, *host_build())
            elif a.status or a.games:
                import status as phone_status
                status = (phone_status.status(serial, a.gamelist) if a.status
                          else phone_status.games(serial))
            else:
                import run
                dirs = a.dirs or [os.path.join(ROOT, "build-android-arm64"),
                                  os.path.join(ROOT, "build-android-armv7")]
                backups = a.backups or os.environ.get("VELQUOR_BACKUP_DIR") or "velquor-backups"
                if a.try_angle:
                    import trial
                    status = trial.try_angle(serial, a.gamelist, dirs, backups,
                                             DEFAULT_WAIT if a.wait is None else a.wait,
                                             *host_build())
                else:
                    status = run.run_tool(serial, a.gamelist, dirs, backups)
        except Failed as e:
            sys.stdout.flush()
            sys.stderr.write("%s: %s\n" % (PROG, e))
            status = 1
        failed = failed or status != 0
    return 1 if failed else 0


def main(argv):
    ap = parser()
    a = ap.parse_args(argv)
    if a.force and not a.restore:
        ap.error("--force goes with --restore")
    if a.restore and a.gamelist:
        ap.error("--restore takes no game list")
    if a.serial == "":
        ap.error("-s '' names no phone; give a serial as 'adb devices' lists it")
    if a.gamelist and os.path.isdir(a.gamelist):
        ap.error("GAMELIST %s is a folder; give a game list file" % a.gamelist)
    # As adb: with no -s, $ANDROID_SERIAL names the one phone (empty: unset).
    if a.serial is None and not a.sim:
        a.serial = os.environ.get("ANDROID_SERIAL") or None
    if a.games and a.gamelist:
        ap.error("--games takes no game list")
    if a.wait is not None and not a.try_angle:
        ap.error("--wait goes with --try-angle")
    if a.wait is not None and not (a.wait > 0 and math.isfinite(a.wait)):
        ap.error("--wait takes a number of seconds above 0")
    try:
        import shutil
        if a.sim:
            import simphone
            tool, devsim = host_build()
            serial, builds = simphone.attach(a.sim, tool, devsim)
            a.serial = a.serial or serial
            a.dirs = [builds]
        if shutil.which("adb") is None:
            raise Failed("adb not found; install it (Debian: apt-get install adb) or put it "
                         "on PATH")
        return dispatch(a)
    except Failed as e:
        sys.stdout.flush()
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
