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
    behind one private adb server; returns the folder holding the build and
    the client of that server."""
    made = [simphone.prepare(err, name, tool, devsim) for name in names]
    adb = simphone.serve([f for f, _ in made], [s for _, s in made])
    return os.path.join(made[0][0], "builds"), adb
