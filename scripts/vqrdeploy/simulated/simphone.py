"""--sim: a simulated phone of a device profile, or of a collected file
(fieldkit/replayphone.py), kept between commands, so that every deploy command
can be tried without a phone. The phone is an adb daemon on a loopback port
(sim/adbd.py) that the real adb reaches through a private adb server of the
phone's own (sim/adbserver.py), which sees no phone of the computer's; every
adb call names that server. The host build of the tool stands in for the
phone build. Both keep running between commands and end by themselves
once the phone has been idle for a while."""

import os
import shutil
import tempfile
from collections import namedtuple

from sim import adbserver, lab, links, profile, simdevice
from vqrdeploy.fieldkit import replayphone
from vqrdeploy.phone import adbio
from vqrdeploy.text import Failed, printable
from vqrdeploy.android.rules import PHONE_GAME_LIST

# A simulated phone made (or found) and started: its folder and its serial.
Kept = namedtuple("Kept", "folder serial")
# Simulated phones reached through their private adb server: the serial
# (of the one phone; None for several), the folder holding the build that
# is pushed to them, and the client of their server (adbio.Adb).
Attached = namedtuple("Attached", "serial builds adb")

def profile_maker(name):
    """Lays out a profile's simulated phone in its folder; no warnings."""
    def maker(phone):
        p = profile.load(name)
        props = dict(p.get("props", {}), **{"ro.product.cpu.abi": "arm64-v8a"})
        simdevice.Device.from_profile(os.path.join(phone, "sim"), name, props=props)
        game_list = os.path.join(phone, "fs", PHONE_GAME_LIST.lstrip("/"))
        os.makedirs(os.path.dirname(game_list))
        with open(game_list, "w") as f:
            f.write(profile.gamelist(p))
        return []
    return maker


def make(err, folder, maker, name, digest):
    """Lays the simulated phone out beside folder and moves it into place
    whole, so that a phone half made, or made at the same time by another
    command, is never taken for one; whether this command made it. Its
    port, and so its serial, is chosen here once and kept."""
    top = os.path.dirname(folder)
    os.makedirs(top, exist_ok=True)
    stage = tempfile.mkdtemp(prefix=".making-", dir=top)
    try:
        for warning in maker(stage):
            err.write("deploy: %s %s\n" % (printable(name), warning))
        lab.write_entry(stage, {"abi": "arm64-v8a", "run": True, "port": adbserver.free_port(),
                                "sim": os.path.join(folder, "sim")})
        if digest:
            replayphone.remember(stage, digest)
        try:
            os.rename(stage, folder)
        except OSError:
            if not os.path.isdir(folder):
                raise
            return False
        return True
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def check(folder):
    """Refuses a simulated phone whose folder is not whole."""
    entry = lab.read_json(os.path.join(folder, lab.adbphone.ENTRY))
    if not (isinstance(entry, dict) and isinstance(entry.get("port"), int)):
        raise Failed("the simulated phone in %s is not whole, or was made by an older version "
                     "(its phone.json is missing or damaged); remove that folder to start afresh"
                     % printable(folder))
    return entry


def which_phone(name, top):
    """Where and how the simulated phone of the profile or the file is made,
    a replayphone.Placed (a profile's digest None)."""
    if replayphone.names_file(name):
        return replayphone.place(name, top)
    known = profile.find(name)
    if known is None:
        raise Failed("no simulated device profile %r; scripts/demo --list shows them (a "
                     "collected file is named by its path)" % name)
    return replayphone.Placed(os.path.join(top, known), None, profile_maker(known))


def top_folder():
    """Where the simulated phones are kept."""
    return os.path.abspath(os.environ.get("VELQUOR_SIM_DIR") or "velquor-sim")


def prepare(err, name, tool, devsim):
    """Makes the simulated phone of the profile, or of the collected file,
    on first use (saying so on err), and starts its daemon unless it runs;
    a Kept."""
    top = top_folder()
    folder, digest, maker = which_phone(name, top)
    shown = name if digest else os.path.basename(folder)
    try:
        made = not os.path.exists(folder) and make(err, folder, maker, name, digest)
        entry = check(folder)
        if made:
            err.write("deploy: made the simulated phone %s (%s:%d) in %s (remove that "
                      "folder to start afresh)\n" % (printable(shown), adbserver.HOST,
                                                     entry["port"], printable(folder)))
        if digest:
            replayphone.same_file(folder, digest, name)
        lab.write_entry(folder, dict(entry, tool=tool, devsim=devsim))
        builds = os.path.join(folder, "builds")
        os.makedirs(builds, exist_ok=True)
        links.relink(os.path.join(builds, "velquor64"), tool)
        return Kept(folder, lab.kept_phone(folder))
    except OSError as e:
        raise Failed("cannot make or use the simulated phone in %s: %s%s; set VELQUOR_SIM_DIR "
                     "to a folder you can write" % (printable(top), e.strerror or e, (
                         ": " + printable(e.filename)) if e.filename else ""))
    except (lab.Failed, adbserver.Failed) as e:
        raise Failed("the simulated phone in %s did not start: %s" % (printable(folder), e))


def serve(folders, serials):
    """The private adb server that reaches exactly these phones, kept in
    the simulated phones' folder: the client (adbio.Adb) that calls it."""
    ports = [int(s.rsplit(":", 1)[1]) for s in serials]
    key = "-".join(os.path.basename(f) for f in folders)
    folder = os.path.join(top_folder(), ".servers", key)
    try:
        server = lab.kept_server(folder, ports)
        # One deploy at a time connects the phones: another's reconnecting a
        # phone would cut off this one's calls to it.
        with lab.Locked(os.path.join(folder, ".reach.lock")):
            for serial in serials:
                lab.reach(server, serial)
    except OSError as e:
        raise Failed("cannot start the simulated phones' adb server: %s" % (e.strerror or e))
    except (lab.Failed, adbserver.Failed) as e:
        raise Failed(str(e))
    return adbio.Adb(adbserver.HOST, server.port)


def attach(err, name, tool, devsim):
    """The simulated phone of the profile or the file, reached as the only
    phone of its private adb server: an Attached."""
    kept = prepare(err, name, tool, devsim)
    adb = serve([kept.folder], [kept.serial])
    return Attached(kept.serial, os.path.join(kept.folder, "builds"), adb)


def named_by(serial):
    """The profile or file a simulated phone's serial belongs to in the
    simulated phones' folder, or None."""
    top = top_folder()
    try:
        names = sorted(os.listdir(top))
    except OSError:
        return None
    for name in names:
        entry = lab.read_json(os.path.join(top, name, lab.adbphone.ENTRY))
        if isinstance(entry, dict) and "%s:%s" % (adbserver.HOST, entry.get("port")) == serial:
            return name
    return None
