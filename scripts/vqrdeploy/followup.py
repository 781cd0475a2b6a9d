"""The commands a message tells the user to type next, as they must be typed
in this setting: under --sim a deploy command names the same simulated
phone and an adb command the simulated phone's private adb server, so that
none copied from a message reaches a real phone."""

import shlex

from vqrdeploy.adbio import SERVER
from vqrdeploy.text import printable

# What the setting adds: the --sim profile in use (simphone fills it in).
SIM = {}


def words(ws):
    return printable(" ".join(shlex.quote(w) for w in ws))


def deploy_line(command, *args):
    """scripts/deploy COMMAND with args, as a command line to copy."""
    where = ["--sim", SIM["profile"]] if SIM else SERVER
    return words(["scripts/deploy", command] + where + list(args))


def adb_line(serial, *args):
    """adb -s SERIAL with args, as a command line to copy."""
    return words(["adb"] + SERVER + ["-s", serial] + list(args))
