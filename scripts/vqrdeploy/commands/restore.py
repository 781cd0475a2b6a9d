"""restore: every key of a whole backup file put back on the phone it was
taken from, then read back. Every way out says what was written and what
was not; the ANGLE pair is written as one step, both lists or neither."""

import os
import re
import shlex

from sim import profile
from vqrdeploy import interrupts
from vqrdeploy.phone import phonelist
from vqrdeploy.running import refusedwrites
from vqrdeploy.shown import nextcommands
from vqrdeploy.simulated import simphone
from vqrdeploy.phone.adbio import adb, check_attached
from vqrdeploy.text import Failed, printable
from vqrdeploy.running.backup import KNOWN, PAIR, parse_backup, show_value, write_together
from vqrdeploy.command import Command
from vqrdeploy.phone.lock import held, server_address
from vqrdeploy.phone.state import read_state, refuse_unserved
from vqrdeploy.android.rules import PHONE_GAME_LIST, too_long



class Restore(Command):
    name = "restore"
    help = ("put back every key of a whole backup file, and read them back (given several "
            "files, it names the oldest and the newest and restores none)")
    takes_gamelist = False
    per_phone = False

    def add_options(self, ap):
        # Every file a pattern gives is taken here, to be counted in check().
        ap.add_argument("restore", metavar="FILE", nargs="+",
                        help="the backup file (deploy names it when it takes it)")
        ap.add_argument("--force", action="store_true",
                        help="restore a backup taken from another phone")

    def check(self, ap, opts):
        if len(opts.restore) > 1:
            ap.error(several_files(opts.restore))
        opts.restore = opts.restore[0]

    def execute(self, session, opts, serial):
        path, serial, force = opts.restore, opts.serial, opts.force
        saved_serial, state = parse_backup(session.err, path)
        saved_list = state.pop(phonelist.KEY, None)
        target = session.phone(serial or saved_serial)
        if target != saved_serial and not force:
            raise Failed("%s is a backup of %s, not of %s; add --force to restore it there"
                         % (path, printable(saved_serial), printable(target)))
        reach(target, session.sim, path)
        # The settings of a run's backup mean nothing to an older phone.
        refuse_unserved(target)
        again = nextcommands.deploy_line(session, "restore", path, *(
            ["-s", target, "--force"] if target != saved_serial else []))
        with held(target, opts.command_line, server_address(session.adb.host, session.adb.port)):
            status = Writes(target, state, again).run(path)
            return status if put_list_back(target, saved_list) else 1


class Writes:
    """The restore's writes on one phone, and what it says of them."""

    def __init__(self, target, state, again):
        self.target, self.state, self.again = target, state, again
        self.shown = printable(target)
        self.written, self.why, self.differ, self.refused = [], {}, None, []

    def steps(self, differ):
        """The writes in order, the pair as one step of both its keys."""
        out = []
        for key in differ:
            step = PAIR if key in PAIR else [key]
            if step not in out:
                out.append(step)
        return out

    def write(self, step, current):
        """Writes a step's keys, held against signals; a pair whose second
        write is refused gets its first key back as it was."""
        refused, status = write_together(self.target, step, self.state, current, self.written)
        if refused is None:
            return True
        kind, name = refused
        self.target.session.err.write("deploy: %s: writing %s %s ended with status %d\n"
                                      % (self.shown, kind, name, status))
        if kind == "setting":
            self.refused.append(name)
        return False

    def run(self, path):
        try:
            # Only what differs is written, so a property left unset stays
            # unset; reading first also finds an unreachable phone before any
            # write.
            current = read_state(self.target)[0]
            self.differ = [key for key in KNOWN if current[key] != self.state[key]]
            for step in self.steps(self.differ):
                longest = [k for k in step if too_long(self.state[k])]
                if longest:
                    for key in step:
                        self.why[key] = longest[0]
                    continue
                if not self.write(step, current) and \
                        adb(self.target, "get-state").returncode != 0:
                    break
            return self.read_back(path)
        except BaseException as e:
            self.stopped(interrupts.said(e) if isinstance(e, KeyboardInterrupt) else
                         "stopped by an error")
            if isinstance(e, KeyboardInterrupt):
                raise SystemExit(interrupts.status(e))
            raise

    def stopped(self, how):
        """Says, without asking the phone, what was written and what not."""
        err = self.target.session.err
        if self.differ is None:
            interrupts.say(err, "deploy: %s: %s during the restore, before its first write: "
                                "nothing was written" % (self.shown, how))
            return
        left = [k for k in self.differ if k not in self.written]
        interrupts.say(err, "deploy: %s: %s during the restore: written: %s; not written: %s\n"
                       "deploy: %s: running the same restore again finishes it: %s" % (
                           self.shown, how, ", ".join(n for _, n in self.written) or "none",
                           ", ".join(n for _, n in left) or "none", self.shown, self.again))

    def read_back(self, path):
        target, state = self.target, self.state
        out, err = target.session.out, target.session.err
        try:
            now = read_state(target)[0]
            missed = [key for key in KNOWN if now[key] != state[key]]
        except Failed as e:
            # Unread, the keys whose write the phone accepted count as written.
            err.write("deploy: %s\n" % e)
            now = {}
            missed = [key for key in self.differ if key not in self.written]
        for key in missed:
            kind, name = key
            if self.why.get(key) == key:
                err.write("deploy: %s: %s %s was not written: its saved value is %d "
                          "bytes, more than the phone's shell passes to a command "
                          "(128 KiB); put it back another way\n" % (
                              self.shown, kind, name, len(state[key].encode())))
            elif key in self.why:
                err.write("deploy: %s: %s %s was not written: the ANGLE pair is written "
                          "whole, and %s is too long\n" % (self.shown, kind, name,
                                                           self.why[key][1]))
            elif key in now:
                err.write("deploy: %s: %s %s did not come back: saved %s, reads %s\n" % (
                    self.shown, kind, name, show_value(state[key]), show_value(now[key])))
        refused = [name for name in self.refused if ("setting", name) in missed]
        if refused and now:
            refusedwrites.say(target, refused, refusedwrites.maker_of(target), " in the restore")
        if missed:
            err.write(
                "deploy: %s: the restore stopped part-way: written: %s; not written: %s\n" % (
                    self.shown, ", ".join(k[1] for k in self.differ if k not in missed)
                    or "none", ", ".join(n for _, n in missed)))
            if any(key not in self.why for key in missed):
                err.write("deploy: %s: running the same restore again finishes it: %s\n"
                          % (self.shown, self.again))
            return 1
        print("restored %s from %s: %d of %d keys written (%d already matched), all read back "
              "as saved" % (self.shown, path, len(self.differ), len(state),
                            len(state) - len(self.differ)), file=out)
        return 0


def put_list_back(target, saved):
    """The phone's game list as the backup holds it, said on its own line;
    whether it stands so (True for a backup without one)."""
    out, err = target.session.out, target.session.err
    if saved is None:
        print("game list: this backup holds none (it was taken before backups held the game "
              "list); the phone's was left as it is", file=out)
        return True
    try:
        back = phonelist.put_back(target, saved)
    except Failed as e:
        err.write("deploy: %s\n" % e)
        return False
    if back is False:
        err.write("deploy: %s: %s did not come back as saved (%s); running the same "
                  "restore again puts it back\n" % (printable(target), PHONE_GAME_LIST,
                                                    phonelist.describe(saved)))
        return False
    print("game list: %s %s (%s)" % (PHONE_GAME_LIST, "put back as saved" if back
                                     else "stands as saved", phonelist.describe(saved)), file=out)
    return True


def taken(path):
    """When a backup file says it was taken ("" when it does not say), and
    its time on the disk, to put files in the order they were taken."""
    try:
        with open(path, "rb") as f:
            m = re.search(rb'^taken "([^"\n]*)"$', f.read(), re.M)
        return (m.group(1).decode("utf-8", "replace") if m else "", os.stat(path).st_mtime)
    except OSError:
        return ("", 0)


def several_files(paths):
    """Why several files cannot be restored at once, and which to give."""
    order = sorted(paths, key=taken)
    return ("restore takes one backup file, and %d were given (as a pattern that matches "
            "%d files gives them): the oldest, %s, takes the phone back to before the first of "
            "those runs; the newest, %s, to before the last; give the one you want"
            % (len(paths), len(paths), order[0], order[-1]))


def reach(serial, sim, path):
    """Fails unless adb reaches the phone; a backup of a simulated phone,
    restored without --sim, says so and names the option to add."""
    try:
        check_attached(serial)
    except Failed:
        name = simphone.named_by(serial) if sim is None else None
        if name is None:
            raise
        if profile.find(name) is None:
            name = "FILE"  # a phone made from a collected file, named by its path
        raise Failed("%s is a backup of the simulated phone %s, which only --sim reaches: add "
                     "--sim %s (%s)" % (path, printable(serial), name, " ".join(
                         shlex.quote(w) for w in ["scripts/deploy", "restore", "--sim",
                                                  name, path])))
