"""A run on a phone: the build for its ABI pushed, the settings backed up,
the tool started once with --execute, its console and report shown."""

import os
import tempfile
import time
from collections import namedtuple

from vqrdeploy import interrupts
from vqrdeploy.running import refusedwrites
from vqrdeploy.running.builds import pick_build
from vqrdeploy.running import runsummary
from vqrdeploy.shown import explain, nextcommands
from vqrdeploy.phone.adbio import adb, read, read_all
from vqrdeploy.text import Failed, decode, encode, printable, printable_lines
from vqrdeploy.running.backup import backup
from vqrdeploy.running.listcheck import check_before_push
from vqrdeploy.phone.state import LIST_FILE_CMD, LIST_TYPE_CMD, PACKAGES_CMD, push_blocker
from vqrdeploy.android.rules import (PHONE_GAME_LIST, REPORT_LOG, installed_packages, list_kind,
                                     split_status)

# How long an interrupted run waits for the tool to end on the phone, and
# how often it asks.
TOOL_END_WAIT = 120
POLL_SECONDS = 0.5

# What the summary of several phones says of a run, by the tool's status.
RAN = {0: "done", 2: "done; the phone refused some changes (status 2)",
       1: "the tool ended with status 1 (its console above)"}


def push(serial, local, remote):
    r = adb(serial, "push", local, remote)
    if r.returncode != 0:
        # adb 29 prints a failed push's error on its standard output.
        said = decode(r.stderr + r.stdout).strip().split("\n")[0]
        raise Failed("%s: could not push %s: %s" % (serial, local, printable(said)))


# What every run starts with: the build for the phone (its path here and
# its name there) and the backup (backup.Saved).
Prepared = namedtuple("Prepared", "binary name saved")


def prepare(serial, gamelist, dirs, backups):
    """The build picked, the game list's path checked and the backup taken:
    a Prepared."""
    binary, name = pick_build(serial, dirs)
    if gamelist:
        listed, packages = read_all(serial, [LIST_TYPE_CMD, PACKAGES_CMD])
        blocker = push_blocker(serial, list_kind(listed))
        if blocker:
            raise Failed(blocker + "; nothing was started")
        check_before_push(serial, gamelist, installed_packages(*split_status(packages)))
    # Without a backup nothing is started: a run replaces what it writes whole.
    try:
        saved = backup(serial, backups)
    except Failed as e:
        raise Failed("%s\ndeploy: %s: the settings could not be saved, so the tool was not "
                     "started" % (e, serial))
    return Prepared(binary, name, saved)


def list_read(serial, gamelist):
    """The game list the tool read: the one pushed, else the phone's; None
    when it cannot be read now."""
    try:
        if gamelist:
            with open(gamelist, "rb") as f:
                return f.read()
        return encode(read(serial, LIST_FILE_CMD))
    except (Failed, OSError):
        return None


def remove_old_report(serial):
    """Removes the report an earlier run left, so that a report found after
    this run is this run's; says so when it could not."""
    err = serial.session.err
    r = adb(serial, "shell", "rm -f " + REPORT_LOG)
    if r.returncode != 0:
        err.write("deploy: %s: could not remove the earlier report %s: %s; it is not "
                  "shown after this run, as it may not be this run's\n" % (
                      serial, REPORT_LOG, printable(decode(r.stderr + r.stdout).strip())))
    return r.returncode == 0


def started(stage):
    """Whether the stages start() went through say the tool was started
    ("tool"), and not that the phone's shell then refused it ("run")."""
    return bool(stage) and stage[-1] != "run"


def run_tool(serial, gamelist, dirs, backups):
    """Deploys and runs the tool on one phone, and says what the run did;
    returns the run's exit status."""
    err = serial.session.err
    ready = prepare(serial, gamelist, dirs, backups)
    path = ready.saved.path
    stage = []
    try:
        status = start(serial, ready.binary, ready.name, gamelist, progress=stage.append)
    except KeyboardInterrupt:
        if started(stage):
            interrupts.say(err, "deploy: %s: the tool was started and may have changed settings; "
                           "to undo the run: %s" % (printable(serial), nextcommands.deploy_line(
                               serial.session, "restore", path)))
        raise
    except Failed as e:
        if not started(stage):
            raise
        # Started, the tool may have written whatever came after: the
        # backup taken before it is what puts the phone back.
        raise Failed("%s\ndeploy: %s: the tool was started and may have changed settings; to "
                     "undo the run once the phone is back: %s"
                     % (e, printable(serial),
                        nextcommands.deploy_line(serial.session, "restore", path)),
                     e.summary)
    runsummary.closing(serial, ready.saved.state, path, status, gamelist)
    return status


def start(serial, binary, name, gamelist, progress=None):
    """Pushes the build and the game list, runs the tool once and shows its
    console and report; returns the run's exit status. progress(stage), when
    given, is told "tool" right before the tool starts and "ended" once it
    has run to its end."""
    out, err = serial.session.out, serial.session.err
    progress = progress or (lambda stage: None)
    remote = "/data/local/tmp/" + name
    push(serial, binary, remote)
    if adb(serial, "shell", "chmod 755 " + remote, capture=False).returncode != 0:
        raise Failed("%s: could not make %s executable" % (serial, remote))
    if gamelist:
        push(serial, gamelist, PHONE_GAME_LIST)
    fresh = remove_old_report(serial)
    serial.session.record(left="the tool was started and may have changed settings: the backup "
                          "puts them back")
    progress("tool")
    try:
        r = adb(serial, "shell", remote + " --execute")
    except KeyboardInterrupt as e:
        # adb is gone but the tool is not: it ignores the hang-up. Whatever
        # comes next (a restore, the trial's pair put back) must not meet it.
        await_end(serial, name, e)
        raise
    out.flush()
    console = printable_lines(decode((r.stdout + r.stderr).replace(b"\r", b"")))
    out.write(explain.annotate(console, lambda: list_read(serial, gamelist)))
    out.flush()
    # The tool ends with 0, 1 or 2; the shell's 126 and 127 say it could not
    # start, and other statuses, or a phone adb no longer reaches, that it was
    # cut off.
    # Asked whatever the status: adb's shell ends with 0 and no word when the
    # phone goes while the tool runs, as no exit status came.
    gone = adb(serial, "get-state")
    if r.returncode not in (0, 1, 2) or gone.returncode != 0:
        if r.returncode in (126, 127) and gone.returncode == 0:
            # The phone's shell did not start it: it changed nothing.
            progress("run")
        said = decode(gone.stderr).strip() if gone.returncode != 0 else \
            decode(r.stderr + r.stdout).replace("\r", "").strip()
        raise Failed("%s: the tool %s (status %d): %s; no report of this run is shown" % (
            serial, "did not run" if r.returncode in (126, 127) else "did not run to its end",
            r.returncode, printable(said.split("\n")[-1] if said else "no message")))
    serial.session.record(happened=RAN.get(r.returncode, RAN[1]))
    progress("ended")
    if not fresh:
        return refused_writes(serial, r.returncode)
    with tempfile.TemporaryDirectory(prefix="vqr_log_") as tmp:
        local = os.path.join(tmp, "log")
        if adb(serial, "pull", REPORT_LOG, local).returncode == 0:
            print("--- " + REPORT_LOG, file=out)
            with open(local, "rb") as f:
                out.write(printable_lines(decode(f.read())))
            out.flush()
        else:
            err.write("deploy: %s: no report log on the device\n" % serial)
    return refused_writes(serial, r.returncode)


def await_end(serial, name, e, limit=TOOL_END_WAIT):
    """After an interrupt while the tool ran: waits, the phone's lock still
    held, until the phone runs no program of that name; says what it saw."""
    err = serial.session.err
    shown, check = printable(serial), nextcommands.adb_line(serial, "shell", "pidof", name)
    interrupts.say(err, "deploy: %s: %s while the tool ran; it may still be running on the phone: "
                   "waiting for it to end before anything else is done (Ctrl-C again stops "
                   "waiting)" % (shown, interrupts.said(e)))
    deadline = time.monotonic() + limit
    try:
        while time.monotonic() < deadline:
            r = adb(serial, "shell", "pidof " + name)
            if r.returncode != 0 and not r.stdout.strip():
                if adb(serial, "get-state").returncode != 0:
                    break
                interrupts.say(err, "deploy: %s: the tool has ended" % shown)
                return True
            time.sleep(POLL_SECONDS)
    except KeyboardInterrupt:
        pass
    interrupts.say(err, "deploy: %s: the tool may still be running on the phone; check with %s (it "
                   "prints nothing once the tool has ended) before restoring or running again"
                   % (shown, check))
    return False


def refused_writes(serial, status):
    """The run's status; after status 2 (a write failed), which settings
    the phone refuses and what cures it."""
    out = serial.session.out
    out.flush()
    if status == 2:
        refusedwrites.after_run(serial)
    return status
