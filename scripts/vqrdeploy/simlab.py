"""--sim PROFILE,PROFILE,...: several simulated phones behind one stand-in
adb, as a lab's phones behind one adb server, so that serving many phones at
once can be tried without a phone. Each is the same phone --sim PROFILE
alone makes and keeps (simphone.py); the lab is a folder of links to them
and the list of them that the stand-in reads."""

import json
import os
import shutil

from vqrdeploy import adbio, followup, simphone
from vqrdeploy.adbio import Failed, printable


def names_of(sim):
    """The profiles of a --sim naming several, or None for one phone."""
    if "," not in sim or os.path.exists(sim):
        return None
    names = sim.split(",")
    if "" in names or len(set(names)) != len(names):
        raise Failed("--sim %s: name each profile once, with commas between them (scripts/demo "
                     "--list shows them)" % printable(sim))
    return names


# The lab the first deploy gathered: each phone's own deploy (many.py),
# started with the same --sim, reaches it as it is, changing nothing there.
GATHERED = "VQR_SIM_LAB"


def attach(names, tool, devsim):
    """Makes (on first use) and reaches each profile's simulated phone, all
    behind one stand-in adb; returns the folder holding the build."""
    lab = os.environ.get(GATHERED)
    if lab and os.path.isfile(os.path.join(lab, "devices.json")):
        reach(names, lab)
        return os.path.join(lab, "builds")
    phones = []
    for name in names:
        # Each phone made as --sim NAME makes it, then gathered below.
        simphone.attach(name, tool, devsim)
        phones.append((os.environ["FAKE_ADB_DIR"], os.environ["ANDROID_SERIAL"]))
    top = os.path.dirname(phones[0][0])
    lab = os.path.join(top, "lab-" + "-".join(os.path.basename(f) for f, _ in phones))
    devices = {}
    try:
        os.makedirs(lab, exist_ok=True)
        for folder, serial in phones:
            with open(os.path.join(folder, "devices.json")) as f:
                devices[serial] = json.load(f)[serial]
            simphone.relink(os.path.join(lab, serial), os.path.join(folder, serial))
        with open(os.path.join(lab, "devices.json.new"), "w") as f:
            json.dump(devices, f, indent=1)
        os.replace(os.path.join(lab, "devices.json.new"), os.path.join(lab, "devices.json"))
        builds = os.path.join(lab, "builds")
        os.makedirs(builds, exist_ok=True)
        simphone.relink(os.path.join(builds, "velquor64"), tool)
    except (OSError, ValueError, KeyError) as e:
        shutil.rmtree(lab, ignore_errors=True)
        raise Failed("cannot gather the simulated phones in %s: %s; remove it to start afresh"
                     % (printable(lab), getattr(e, "strerror", None) or e))
    # Every phone of the lab, as adb without -s sees them all.
    del os.environ["ANDROID_SERIAL"]
    os.environ.update(FAKE_ADB_DIR=lab, **{GATHERED: lab})
    reach(names, lab)
    return builds


def reach(names, lab):
    """Every adb call, and every command line a message gives, to the lab."""
    adbio.use(simphone.STAND_IN)
    followup.SIM.update(profile=",".join(names), adb=simphone.STAND_IN, env={
        k: os.environ[k] for k in ("FAKE_ADB_DIR", "FAKE_ADB_TOOL", "FAKE_ADB_DEVSIM")})
