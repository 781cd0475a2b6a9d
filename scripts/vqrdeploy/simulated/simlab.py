"""--sim PROFILE,PROFILE,...: several simulated phones behind one private adb
server, as a lab's phones behind one adb server, so that serving many
phones at once can be tried without a phone. Each is the same phone --sim
PROFILE alone makes and keeps (simphone.py); the server lists exactly
these."""

import os

from vqrdeploy.simulated import simphone
from vqrdeploy.text import Failed, printable


def names_of(sim):
    """The profiles of a --sim naming several, or None for one phone."""
    if "," not in sim or os.path.exists(sim):
        return None
    names = sim.split(",")
    if "" in names or len(set(names)) != len(names):
        raise Failed("--sim %s: name each profile once, with commas between them (scripts/demo "
                     "--list shows them)" % printable(sim))
    return names


def attach(err, names, tool, devsim):
    """Makes (on first use) and reaches each profile's simulated phone, all
    behind one private adb server: a simphone.Attached of no one serial."""
    kept = [simphone.prepare(err, name, tool, devsim) for name in names]
    adb = simphone.serve([k.folder for k in kept], [k.serial for k in kept])
    return simphone.Attached(None, os.path.join(kept[0].folder, "builds"), adb)
