"""--sim: a simulated phone of a device profile, or of a collected file
(vqrdeploy/simfile.py), behind the project's stand-in adb, kept between
commands, so that every deploy command can be tried without a phone. The
host build of the tool stands in for the phone build. Every adb call goes
to the stand-in by its absolute path; the stand-in is also first on PATH,
through a folder whose name holds no ':', and is checked to be what PATH
finds, so that no call can reach a real adb."""

import json
import os
import shutil
import sys
import tempfile

from sim import profile, simdevice
from vqrdeploy import adbio, followup, simfile
from vqrdeploy.adbio import Failed, printable
from vqrdeploy.rules import PHONE_GAME_LIST

SIM = os.path.dirname(os.path.abspath(simdevice.__file__))
STAND_IN = os.path.join(SIM, "adb")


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


def make(folder, serial, maker, name, digest):
    """Lays the simulated phone out beside folder and moves it into place
    whole, so that a phone half made, or made at the same time by another
    command, is never taken for one; whether this command made it."""
    top = os.path.dirname(folder)
    os.makedirs(top, exist_ok=True)
    stage = tempfile.mkdtemp(prefix=".making-", dir=top)
    try:
        for warning in maker(os.path.join(stage, serial)):
            sys.stderr.write("deploy: %s %s\n" % (printable(name), warning))
        with open(os.path.join(stage, "devices.json"), "w") as f:
            json.dump({serial: {"abi": "arm64-v8a", "run": True,
                                "sim": os.path.join(folder, serial, "sim")}}, f, indent=1)
        if digest:
            simfile.remember(stage, digest)
        try:
            os.rename(stage, folder)
        except OSError:
            if not os.path.isdir(folder):
                raise
            return False
        return True
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def check(folder, serial):
    """Refuses a simulated phone whose folder is not whole."""
    try:
        with open(os.path.join(folder, "devices.json")) as f:
            devices = json.load(f)
        whole = isinstance(devices, dict) and isinstance(devices.get(serial), dict)
    except (FileNotFoundError, NotADirectoryError, ValueError):
        whole = False
    if not whole:
        raise Failed("the simulated phone in %s is not whole (its devices.json is missing or "
                     "damaged); remove that folder to start afresh" % printable(folder))


def relink(link, target):
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(target, link)


def which_phone(name, top):
    """(folder, serial, digest or None, maker) of the profile or the file."""
    if simfile.names_file(name):
        return simfile.place(name, top)
    known = profile.find(name)
    if known is None:
        raise Failed("no simulated device profile %r; scripts/demo --list shows them (a "
                     "collected file is named by its path)" % name)
    return os.path.join(top, known), "sim-" + known, None, profile_maker(known)


def attach(name, tool, devsim):
    """Makes the simulated phone of the profile, or of the collected file,
    reachable as the only phone adb sees, creating it on first use; returns
    its serial and the folder holding the build that is pushed to it."""
    top = os.path.abspath(os.environ.get("VELQUOR_SIM_DIR") or "velquor-sim")
    if os.pathsep in top:
        # Split at it, PATH would name other folders, where a real adb may be.
        raise Failed("the simulated phones' folder %s holds '%s', which a PATH cannot hold; "
                     "set VELQUOR_SIM_DIR to a folder without it" % (printable(top), os.pathsep))
    folder, serial, digest, maker = which_phone(name, top)
    try:
        if not os.path.exists(folder) and make(folder, serial, maker, name, digest):
            sys.stderr.write("deploy: made the simulated phone %s in %s (remove that folder "
                             "to start afresh)\n" % (serial, printable(folder)))
        check(folder, serial)
        if digest:
            simfile.same_file(folder, digest, name)
        builds = os.path.join(folder, "builds")
        os.makedirs(builds, exist_ok=True)
        relink(os.path.join(builds, "velquor64"), tool)
        bindir = os.path.join(folder, "bin")
        os.makedirs(bindir, exist_ok=True)
        relink(os.path.join(bindir, "adb"), STAND_IN)
    except OSError as e:
        raise Failed("cannot make or use the simulated phone in %s: %s; set VELQUOR_SIM_DIR to "
                     "a folder you can write" % (printable(top), e.strerror or e))
    env = dict(FAKE_ADB_DIR=folder, FAKE_ADB_TOOL=tool, FAKE_ADB_DEVSIM=devsim)
    os.environ.update(PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                      ANDROID_SERIAL=serial, **env)
    found = shutil.which("adb")
    if found is None or os.path.realpath(found) != os.path.realpath(STAND_IN):
        raise Failed("--sim: adb on PATH is %s, not the stand-in %s, so nothing was done; "
                     "report this" % (printable(str(found)), printable(STAND_IN)))
    adbio.use(STAND_IN)
    followup.SIM.update(profile=name, adb=STAND_IN, env=env)
    return serial, builds
