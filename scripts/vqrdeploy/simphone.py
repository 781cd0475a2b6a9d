"""--sim: a simulated phone of a device profile, or of a collected file
(vqrdeploy/simfile.py), behind the project's stand-in adb, kept between
commands, so that every deploy command can be tried without a phone. The host build of the tool stands in for the phone build."""

import json
import os
import sys

from sim import profile, simdevice
from vqrdeploy import simfile
from vqrdeploy.adbio import Failed, printable
from vqrdeploy.rules import PHONE_GAME_LIST

SIM = os.path.dirname(os.path.abspath(simdevice.__file__))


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


def attach(name, tool, devsim):
    """Makes the simulated phone of the profile, or of the collected file,
    reachable as the only phone adb sees, creating it on first use; returns
    its serial and the folder holding the build that is pushed to it."""
    top = os.path.abspath(os.environ.get("VELQUOR_SIM_DIR") or "velquor-sim")
    digest = None
    if simfile.names_file(name):
        folder, serial, digest, maker = simfile.place(name, top)
    else:
        known = profile.find(name)
        if known is None:
            raise Failed("no simulated device profile %r; scripts/demo --list shows them (a "
                         "collected file is named by its path)" % name)
        folder, serial, maker = os.path.join(top, known), "sim-" + known, profile_maker(known)
    devices_file = os.path.join(folder, "devices.json")
    if not os.path.isfile(devices_file):
        phone = os.path.join(folder, serial)
        for warning in maker(phone):
            sys.stderr.write("deploy: %s %s\n" % (printable(name), warning))
        with open(devices_file, "w") as f:
            json.dump({serial: {"abi": "arm64-v8a", "run": True,
                                "sim": os.path.join(phone, "sim")}}, f, indent=1)
        if digest:
            simfile.remember(folder, digest)
        sys.stderr.write("deploy: made the simulated phone %s in %s (remove that folder to "
                         "start afresh)\n" % (serial, folder))
    elif digest:
        simfile.same_file(folder, digest, name)
    bindir = os.path.join(folder, "bin")
    builds = os.path.join(folder, "builds")
    for d in (bindir, builds):
        os.makedirs(d, exist_ok=True)
    for link, target in ((os.path.join(bindir, "adb"), os.path.join(SIM, "adb")),
                         (os.path.join(builds, "velquor64"), tool)):
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)
    os.environ.update(PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                      FAKE_ADB_DIR=folder, FAKE_ADB_TOOL=tool, FAKE_ADB_DEVSIM=devsim,
                      ANDROID_SERIAL=serial)
    return serial, builds
