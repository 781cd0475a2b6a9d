"""The commands a message tells the user to type next, as they must be typed
in this setting: under --sim a deploy command names the same simulated
phone and an adb command the stand-in adb, so that none copied from a
message reaches a real phone."""

import shlex

from vqrdeploy.adbio import SERVER, printable

# What the setting adds: the --sim profile in use, and the environment and
# program of the stand-in adb (simphone fills them in).
SIM = {}


def words(ws):
    return printable(" ".join(shlex.quote(w) for w in ws))


def deploy_line(*args):
    """scripts/deploy with args, as a command line to copy."""
    sim = ["--sim", SIM["profile"]] if SIM else []
    return words(["scripts/deploy"] + SERVER + sim + list(args))


def adb_line(serial, *args):
    """adb -s SERIAL with args, as a command line to copy."""
    if SIM:
        env = ["%s=%s" % kv for kv in sorted(SIM["env"].items())]
        return words(["env"] + env + [SIM["adb"], "-s", serial] + list(args))
    return words(["adb"] + SERVER + ["-s", serial] + list(args))
