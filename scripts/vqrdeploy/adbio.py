"""Talking to a phone through adb: which phones a command is for, reads and
writes on the phone's shell, and the quoting that keeps a value one word
there. Text from a phone is data: it never reaches a host shell, and it is
shown escaped where it is not printable."""

import secrets
import subprocess


class Failed(Exception):
    """What went wrong and what to do, for one line on standard error."""


def decode(data):
    return data.decode("utf-8", "surrogateescape")


def encode(text):
    return text.encode("utf-8", "surrogateescape")


def quote(value):
    """One word for the phone's shell, whatever the value holds."""
    return "'" + value.replace("'", "'\\''") + "'"


def adb(serial, *args, capture=True):
    cmd = ["adb"] + (["-s", serial] if serial else []) + list(args)
    if not capture:
        return subprocess.run(cmd)
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def attached():
    """The serials of the phones adb can talk to now."""
    r = subprocess.run(["adb", "devices"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise Failed("adb devices failed: %s" % (decode(r.stderr).strip() or r.returncode))
    serials = []
    for line in decode(r.stdout).split("\n")[1:]:
        fields = line.split("\t")
        if len(fields) == 2 and fields[1].strip() == "device":
            serials.append(fields[0])
    return serials


def check_attached(serial):
    """Fails, with adb's own words, unless adb can talk to that phone now."""
    r = adb(serial, "get-state")
    if r.returncode != 0 or decode(r.stdout).strip() != "device":
        said = decode(r.stderr).strip() or decode(r.stdout).strip() or "status %d" % r.returncode
        raise Failed("%s: %s; 'adb devices' lists the phones adb can reach" % (serial, said))


def read(serial, line):
    """The phone's output of a read-only command, byte for byte. exec-out
    never goes through a terminal, which would turn each line feed into CR LF;
    it does not pass the exit status on, so callers check what came back."""
    r = adb(serial, "exec-out", line)
    if r.returncode != 0:
        raise Failed("%s: %s" % (serial, decode(r.stderr).strip() or "adb exec-out failed"))
    return decode(r.stdout)


def read_all(serial, commands):
    """The outputs of several read-only commands, from one adb call: each is
    preceded by a line no output holds by chance, which splits them again."""
    mark = "vqr-%s\n" % secrets.token_hex(16)
    out = read(serial, "; ".join("echo %s; %s" % (mark[:-1], c) for c in commands))
    parts = out.split(mark)
    if len(parts) != len(commands) + 1 or parts[0]:
        raise Failed("%s: the phone's answer to the reads could not be split" % serial)
    return parts[1:]


def shell(serial, line):
    """Runs a command line on the phone; its standard error (the phone's own
    complaint) goes to ours. Returns the exit status adb passes on."""
    return subprocess.run(["adb", "-s", serial, "shell", line],
                          stdout=subprocess.DEVNULL).returncode


def printable(text):
    """Text from a phone as it may reach a terminal: bytes that are not UTF-8
    and control characters (escape sequences among them) shown escaped, as
    \\xNN, \\n, \\t; the rest as it is."""
    out = []
    for c in text:
        o = ord(c)
        if 0xDC80 <= o <= 0xDCFF:
            out.append("\\x%02x" % (o - 0xDC00))
        elif c == "\\":
            out.append("\\\\")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif o < 32 or 0x7F <= o < 0xA0:
            out.append("\\x%02x" % o)
        else:
            out.append(c)
    return "".join(out)


def printable_lines(text):
    """Text from a phone, escaped as printable() does, its lines kept."""
    return "".join(printable(line) + "\n" for line in text.split("\n")[:-1]) + \
        printable(text.split("\n")[-1])
