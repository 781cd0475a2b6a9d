"""The commands a message tells the user to type next, as they must be typed
in this setting: under --sim a deploy command names the same simulated
phone and an adb command the simulated phone's private adb server, so that
none copied from a message reaches a real phone."""

import shlex

from vqrdeploy.text import printable


def words(ws):
    return printable(" ".join(shlex.quote(w) for w in ws))


def deploy_line(session, command, *args):
    """scripts/deploy COMMAND with args, as a command line to copy."""
    where = ["--sim", session.sim] if session.sim is not None else session.adb.server
    return words(["scripts/deploy", command] + where + list(args))


def adb_line(serial, *args):
    """adb -s SERIAL with args, as a command line to copy (serial: a
    session.Serial, whose session names the adb server)."""
    return words(["adb"] + serial.session.adb.server + ["-s", serial] + list(args))
