"""The tool run once on a copy of a phone: a simulated device laid out by the
caller, started in a private mount namespace (namespace.py) so that it needs
root only where the host allows no unprivileged user namespaces. The demo and
the deploy script's plan and trial use it.

    result = replay.run(device_root, gamelist, binary, devsim)

The namespace's own process is this module started again (python3 -m
sim.replay), which moves into a private root and starts the tool there."""

import json
import os
import shutil
import sys
import tempfile

from sim import namespace, runner, simdevice

UNAVAILABLE = namespace.UNAVAILABLE


class Failed(Exception):
    """The replay could not run; the text says why."""


def available():
    return namespace.available()


def run(device_root, gamelist, binary, devsim, emulator=None):
    """Starts the tool once on the device laid out in device_root, with
    gamelist (runner.run's forms) at the game list's path; the run's result
    as a dict: status, console (both streams, as adb shell shows them), log,
    calls, settings, props."""
    work = tempfile.mkdtemp(prefix="vqr_replay_")
    try:
        with open(os.path.join(work, "in.json"), "w") as f:
            json.dump({"device": os.path.abspath(device_root), "binary": os.path.abspath(binary),
                       "devsim": os.path.abspath(devsim), "emulator": emulator,
                       "gamelist": encode_form(gamelist)}, f)
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env = dict(os.environ, PYTHONPATH=here)
        sys.stdout.flush()
        child = namespace.run_inside([sys.executable, "-S", "-m", "sim.replay", work], env=env)
        out = os.path.join(work, "result.json")
        if child.returncode != 0 or not os.path.isfile(out):
            raise Failed("the run on the simulated device failed (status %d)" % child.returncode)
        with open(out) as f:
            return json.load(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def encode_form(form):
    """A game list form as JSON holds it: bytes as text with their bytes kept."""
    if isinstance(form, bytes):
        return {"bytes": form.decode("utf-8", "surrogateescape")}
    return form


def decode_form(form):
    if isinstance(form, dict):
        return form["bytes"].encode("utf-8", "surrogateescape")
    return form


def inside(work):
    """In the namespace: the run itself."""
    with open(os.path.join(work, "in.json")) as f:
        given = json.load(f)
    namespace.private_root(work)
    dev = simdevice.Device.open(given["device"])
    emulator = tuple(given["emulator"]) if given["emulator"] else None
    r = runner.run(given["binary"], dev, given["devsim"], gamelist=decode_form(given["gamelist"]),
                   merged=True, emulator=emulator)
    with open(os.path.join(work, "result.json"), "w") as f:
        json.dump({"status": r.status, "console": r.stdout, "log": r.log, "calls": r.calls,
                   "settings": r.settings, "props": r.props}, f)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python3 -m sim.replay WORK (started by replay.run)")
    sys.exit(inside(sys.argv[1]))
