"""scripts/simphone: a simulated phone in `adb devices`, as an emulator is.
`start PROFILE|FILE` starts the phone --sim would use (kept in ./velquor-sim
or $VELQUOR_SIM_DIR), connects it to the adb server adb itself would use
(its default, or -H/-P, ANDROID_ADB_SERVER_PORT), and prints its serial as
its last line; then adb and scripts/deploy COMMAND -s SERIAL work on it. `stop
[SERIAL]` disconnects and ends one (or every one), `list` names those that
run."""

import argparse
import os
import shutil
import sys

from sim import adbserver, hostbuild, lab
from vqrdeploy.simulated import simphone
from vqrdeploy.phone.adbio import Adb
from vqrdeploy.text import decode, printable

PROG = "simphone"


def adb(opts, *args):
    """adb's words (its output and its complaint) and its exit status."""
    r = Adb(opts.host, opts.port).call(None, *args, data=b"")
    return decode(r.stdout + r.stderr).strip(), r.returncode


def running():
    """(profile or file folder, serial) of every kept phone that runs."""
    top = simphone.top_folder()
    out = []
    for folder, _pid in lab.kept(top):
        entry = lab.read_json(os.path.join(folder, lab.adbphone.ENTRY))
        if isinstance(entry, dict) and os.path.dirname(folder) == top:
            out.append((os.path.basename(folder), "%s:%d" % (adbserver.HOST, entry["port"])))
    return sorted(out)


def start(opts):
    say = lambda text: sys.stderr.write("%s: %s\n" % (PROG, text))  # noqa: E731
    tool = hostbuild.host_build(say, "the simulated phone")
    serial = simphone.prepare(sys.stderr, opts.phone, *tool).serial
    said, status = adb(opts, "connect", serial)
    # adb connect exits 0 even where it failed: its words tell.
    if status != 0 or not said.startswith(("connected to", "already connected")):
        raise simphone.Failed("adb connect %s: %s; is the adb server reachable ('adb devices')?"
                              % (serial, printable(said or "status %d" % status)))
    print("started %s; 'adb -s %s shell' reaches it; '%s stop %s' ends it"
          % (printable(opts.phone), serial, "scripts/simphone", serial))
    print(serial)
    return 0


def stop(opts):
    phones = running()
    chosen = [p for p in phones if opts.serial in (None, p[1])]
    if opts.serial and not chosen:
        raise simphone.Failed("no simulated phone %s runs; scripts/simphone list names those "
                              "that do" % printable(opts.serial))
    top = simphone.top_folder()
    for name, serial in chosen:
        adb(opts, "disconnect", serial)
        lab.stop_kept(os.path.join(top, name))
        print("stopped %s (%s)" % (serial, name))
    return 0


def show(opts):
    phones = running()
    for name, serial in phones:
        print("%s\t%s" % (serial, name))
    if not phones:
        print("no simulated phone runs")
    return 0


def main(argv):
    ap = argparse.ArgumentParser(prog="scripts/simphone", description=__doc__.split("\n\n")[0])
    ap.add_argument("-H", dest="host", metavar="HOST", help="the adb server's host")
    ap.add_argument("-P", dest="port", metavar="PORT", help="the adb server's port")
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("start", help="start a simulated phone and connect it to adb")
    p.add_argument("phone", metavar="PROFILE|FILE",
                   help="a profile (scripts/demo --list) or a file collect wrote")
    p.set_defaults(run=start)
    p = sub.add_parser("stop", help="disconnect and end a simulated phone (default: every one)")
    p.add_argument("serial", nargs="?", metavar="SERIAL")
    p.set_defaults(run=stop)
    sub.add_parser("list", help="the simulated phones that run").set_defaults(run=show)
    opts = ap.parse_args(argv)
    if shutil.which("adb") is None:
        sys.stderr.write("%s: adb not found; install it (Debian: apt-get install adb)\n" % PROG)
        return 1
    try:
        return opts.run(opts)
    except (simphone.Failed, hostbuild.Failed) as e:
        sys.stderr.write("%s: %s\n" % (PROG, e))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
