"""Talking to a phone through adb, the one module that runs it: which phones
a command is for, reads and writes on the phone's shell. Text from a phone
is data (vqrdeploy.text): it never reaches a host shell, and it is shown
escaped where it is not printable."""

import re
import secrets
import subprocess
from collections import namedtuple

from vqrdeploy import interrupts
from vqrdeploy.text import Failed, decode, printable, printable_lines

class Adb:
    """The client of one adb server: -H HOST and -P PORT where given, else
    the server adb finds itself ($ADB_SERVER_SOCKET, else the local one).
    Every adb call of a deploy is one of its methods; the session holds it."""

    def __init__(self, host=None, port=None):
        self.host, self.port = host, port
        self.server = (["-H", host] if host else []) + (["-P", str(port)] if port else [])

    def cmd(self, *args):
        """The argument list of an adb call to this server."""
        return ["adb"] + self.server + list(args)

    def call(self, serial, *args, capture=True, data=None):
        """adb's answer; data, when given, is the call's standard input. In a
        step held against signals (interrupts.held) the call runs out of reach of
        the terminal's, so that it ends as it would have."""
        cmd = self.cmd(*(["-s", serial] if serial else []), *args)
        kw = {"start_new_session": interrupts.held_now()}
        if data is not None:
            kw["input"] = data
        if not capture:
            return subprocess.run(cmd, **kw)
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def listed(self):
        """Every phone adb lists, whatever its state."""
        r = self.call(None, "devices", "-l")
        if r.returncode != 0:
            raise Failed("adb devices failed: %s; check that the adb server is reachable"
                         % printable(decode(r.stderr).strip() or str(r.returncode)))
        return parse_listing(decode(r.stdout))

    def check_attached(self, serial):
        """Fails, with adb's own words, unless adb can talk to that phone now."""
        r = self.call(serial, "get-state")
        if r.returncode != 0 or decode(r.stdout).strip() != "device":
            said = (decode(r.stderr).strip() or decode(r.stdout).strip() or
                    "status %d" % r.returncode)
            # adb's words, its lines kept: for an unauthorized phone it adds
            # what to check on a line of each.
            raise Failed("%s: %s; 'adb devices' lists the phones adb can reach"
                         % (printable(serial), printable_lines(said)))

    def read(self, serial, line):
        """The phone's output of a read-only command, byte for byte. exec-out
        never goes through a terminal, which would turn each line feed into CR
        LF; it does not pass the exit status on, so callers check what came
        back."""
        r = self.call(serial, "exec-out", line)
        if r.returncode != 0:
            raise Failed("%s: %s" % (printable(serial), printable(
                decode(r.stderr).strip() or "adb exec-out failed")))
        return decode(r.stdout)

    def read_all(self, serial, commands):
        """The outputs of several read-only commands, from one adb call: each
        is preceded by a line no output holds by chance, which splits them."""
        mark = "vqr-%s\n" % secrets.token_hex(16)
        out = self.read(serial, "; ".join("echo %s; %s" % (mark[:-1], c) for c in commands))
        parts = out.split(mark)
        if len(parts) != len(commands) + 1 or parts[0]:
            raise Failed("%s: the phone's answer to the reads could not be split"
                         % printable(serial))
        return parts[1:]

    def shell(self, serial, line, data=None):
        """Runs a command line on the phone, data its standard input; its
        standard error (the phone's own complaint) goes to ours, escaped.
        Returns the exit status adb passes on."""
        err = serial.session.err
        # Some input, if only none: adb gives a command whose input is a
        # terminal a terminal of its own on the phone, which mixes the phone's
        # complaint into its output.
        r = self.call(serial, "shell", line, data=b"" if data is None else data)
        if r.stderr:
            err.write(printable_lines(decode(r.stderr).replace("\r\n", "\n")))
            err.flush()
        return r.returncode


# The calls on one phone, as the modules that work on a phone make them: the
# serial (a session.Serial) carries the session whose adb reaches it.

def adb(serial, *args, capture=True, data=None):
    return serial.session.adb.call(serial, *args, capture=capture, data=data)


def check_attached(serial):
    serial.session.adb.check_attached(serial)


def read(serial, line):
    return serial.session.adb.read(serial, line)


def read_all(serial, commands):
    return serial.session.adb.read_all(serial, commands)


def shell(serial, line, data=None):
    return serial.session.adb.shell(serial, line, data)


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
