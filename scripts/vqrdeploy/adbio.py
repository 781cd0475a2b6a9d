"""Talking to a phone through adb, the one module that runs it: which phones
a command is for, reads and writes on the phone's shell. Text from a phone
is data (vqrdeploy.text): it never reaches a host shell, and it is shown
escaped where it is not printable."""

import re
import secrets
import subprocess
import sys
from collections import namedtuple

from vqrdeploy import ending
from vqrdeploy.text import Failed, decode, printable, printable_lines

# The adb server's options (-H HOST, -P PORT) that every adb call carries;
# without them adb finds its server itself ($ADB_SERVER_SOCKET, else local).
SERVER = []


def use_server(host, port):
    SERVER[:] = (["-H", host] if host else []) + (["-P", str(port)] if port else [])


def adb_cmd(*args):
    """The argument list of an adb call: every call goes through here."""
    return ["adb"] + SERVER + list(args)


def adb(serial, *args, capture=True, data=None):
    """adb's answer; data, when given, is the call's standard input. In a
    step held against signals (ending.held) the call runs out of reach of the
    terminal's, so that it ends as it would have."""
    cmd = adb_cmd(*(["-s", serial] if serial else []), *args)
    kw = {"start_new_session": ending.held_now()}
    if data is not None:
        kw["input"] = data
    if not capture:
        return subprocess.run(cmd, **kw)
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


Listed = namedtuple("Listed", "serial state model")
# A line of `adb devices -l`: the serial (padded, and it may hold spaces),
# the state (one word, or "no permissions (...)"), then key:value fields.
LISTED_LINE = re.compile(r"^(?P<serial>.+?)\s+(?P<state>[a-z]+|no permissions.*?)"
                         r"(?P<fields>(?:\s+[a-z_]+:\S*)*)\s*$")


def parse_listing(text):
    """Listed(serial, state, model or None) for each phone of `adb devices -l`."""
    phones = []
    for line in text.split("\n")[1:]:
        if line.startswith("* ") or not line.strip():
            continue
        m = LISTED_LINE.match(line.rstrip("\r"))
        if not m:
            continue
        fields = dict(f.split(":", 1) for f in m.group("fields").split())
        phones.append(Listed(m.group("serial"), m.group("state"), fields.get("model") or None))
    return phones


def listed():
    """Every phone adb lists, whatever its state."""
    r = subprocess.run(adb_cmd("devices", "-l"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise Failed("adb devices failed: %s; check that the adb server is reachable"
                     % printable(decode(r.stderr).strip() or str(r.returncode)))
    return parse_listing(decode(r.stdout))


def attached():
    """The serials of the phones adb can talk to now."""
    return [p.serial for p in listed() if p.state == "device"]


def check_attached(serial):
    """Fails, with adb's own words, unless adb can talk to that phone now."""
    r = adb(serial, "get-state")
    if r.returncode != 0 or decode(r.stdout).strip() != "device":
        said = decode(r.stderr).strip() or decode(r.stdout).strip() or "status %d" % r.returncode
        # adb's words, its lines kept: for an unauthorized phone it adds
        # what to check on a line of each.
        raise Failed("%s: %s; 'adb devices' lists the phones adb can reach"
                     % (printable(serial), printable_lines(said)))


def read(serial, line):
    """The phone's output of a read-only command, byte for byte. exec-out
    never goes through a terminal, which would turn each line feed into CR LF;
    it does not pass the exit status on, so callers check what came back."""
    r = adb(serial, "exec-out", line)
    if r.returncode != 0:
        raise Failed("%s: %s" % (printable(serial),
                                 printable(decode(r.stderr).strip() or "adb exec-out failed")))
    return decode(r.stdout)


def read_all(serial, commands):
    """The outputs of several read-only commands, from one adb call: each is
    preceded by a line no output holds by chance, which splits them again."""
    mark = "vqr-%s\n" % secrets.token_hex(16)
    out = read(serial, "; ".join("echo %s; %s" % (mark[:-1], c) for c in commands))
    parts = out.split(mark)
    if len(parts) != len(commands) + 1 or parts[0]:
        raise Failed("%s: the phone's answer to the reads could not be split"
                     % printable(serial))
    return parts[1:]


def shell(serial, line, data=None):
    """Runs a command line on the phone, data its standard input; its
    standard error (the phone's own complaint) goes to ours, escaped.
    Returns the exit status adb passes on."""
    # Some input, if only none: adb gives a command whose input is a terminal
    # a terminal of its own on the phone, which mixes the phone's complaint
    # into its output.
    r = adb(serial, "shell", line, data=b"" if data is None else data)
    if r.stderr:
        sys.stderr.write(printable_lines(decode(r.stderr).replace("\r\n", "\n")))
        sys.stderr.flush()
    return r.returncode
