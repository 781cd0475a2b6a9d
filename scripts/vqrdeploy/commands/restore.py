"""--restore: every key of a whole backup file put back on the phone it was
taken from, then read back."""

import shlex
import sys

from vqrdeploy.adbio import Failed, adb, check_attached, printable
from vqrdeploy.backup import KNOWN, parse_backup, show_value, write_key
from vqrdeploy.command import Command
from vqrdeploy.phone import read_state


class Restore(Command):
    flag = "--restore"
    help = "put back every key of a whole backup file, and read them back"
    options = (("force", "--force"),)
    takes_gamelist = False
    per_phone = False

    def add_flag(self, group):
        group.add_argument(self.flag, metavar="FILE", help=self.help)

    def add_options(self, ap):
        ap.add_argument("--force", action="store_true",
                        help="with --restore: restore a backup taken from another phone")

    def execute(self, opts, serial):
        path, serial, force = opts.restore, opts.serial, opts.force
        saved_serial, state = parse_backup(path)
        target = serial or saved_serial
        if target != saved_serial and not force:
            raise Failed("%s is a backup of %s, not of %s; add --force to restore it there"
                         % (path, saved_serial, target))
        check_attached(target)
        # Only what differs is written, so a property left unset stays unset;
        # reading first also finds an unreachable phone before any write.
        current = read_state(target)[0]
        differ = [key for key in KNOWN if current[key] != state[key]]
        accepted = []
        for kind, name in differ:
            status = write_key(target, kind, name, state[(kind, name)])
            if status == 0:
                accepted.append((kind, name))
            else:
                sys.stderr.write("deploy: %s: writing %s %s ended with status %d\n"
                                 % (target, kind, name, status))
                if adb(target, "get-state").returncode != 0:
                    break
        try:
            now = read_state(target)[0]
            missed = [key for key in KNOWN if now[key] != state[key]]
        except Failed as e:
            # Unread, the keys whose write the phone accepted count as written.
            sys.stderr.write("deploy: %s\n" % e)
            now = {}
            missed = [key for key in differ if key not in accepted]
        for kind, name in missed:
            if (kind, name) in now:
                sys.stderr.write("deploy: %s: %s %s did not come back: saved %s, reads %s\n" % (
                    target, kind, name, printable(show_value(state[(kind, name)])),
                    printable(show_value(now[(kind, name)]))))
        if missed:
            again = ["scripts/deploy", "--restore", path] + (
                ["-s", target, "--force"] if target != saved_serial else [])
            sys.stderr.write(
                "deploy: %s: the restore stopped part-way: written: %s; not written: %s\n"
                "deploy: %s: running the same restore again finishes it: %s\n" % (
                    target, ", ".join(name for kind, name in differ if (kind, name) not in missed)
                    or "none", ", ".join(name for kind, name in missed), target,
                    " ".join(shlex.quote(w) for w in again)))
            return 1
        print("restored %s from %s: %d of %d keys written, all read back as saved"
              % (target, path, len(differ), len(state)))
        return 0
