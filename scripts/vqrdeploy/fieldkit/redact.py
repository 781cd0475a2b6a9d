"""--redact: a collected file safe to share. Every package name that is not in
the game list is replaced, wherever it stands, by a stand-in that is itself a
package name (the same name, the same stand-in), and so is the serial; the
rest is left as it is, so that the file replays with the same decisions for
the listed games. Pure: texts in, texts out."""

import re

from vqrdeploy.android.rules import PACKAGE_NAME

SERIAL = "redacted-serial"
# A name stands alone: not inside a longer dotted name.
TOKEN = re.compile(r"[A-Za-z0-9_.]+")
# Where the phone's texts name packages.
NAMED = (re.compile(r"(?m)^package:(\S+)$"),
         re.compile(r"(?m)^ No intervention found for package (\S+)$"),
         re.compile(r"(?m)^\[Name:(\S+) "),
         re.compile(r"(?m)^(?:appPackageName|driverPackageName) = (\S+)$"),
         re.compile(r"(?m)^(?:Stable|Pre-release) Game Driver: (\S+)$"),
         re.compile(r"(?m)^\*\* Graphics info for pid \d+ \[([^\]:]+)"))
# Texts that hold package names among other words (setting values, the game
# list, the driver properties): every name-shaped word counts.
LOOSE_WORD = re.compile(r"[A-Za-z][A-Za-z0-9_]*(?:\.[A-Za-z][A-Za-z0-9_]*)+")


def names_in(parts, loose):
    """The package names the texts hold, in order of first appearance.
    parts: label -> text; loose: the labels whose every name-shaped word is
    taken for a package name."""
    found = {}
    for label, text in parts.items():
        for pattern in NAMED:
            for m in pattern.finditer(text):
                found.setdefault(m.group(1), None)
        if label in loose:
            for m in LOOSE_WORD.finditer(text):
                found.setdefault(m.group(), None)
    return [n for n in found if PACKAGE_NAME.fullmatch(n)]


def stand_ins(names, keep):
    """name -> its stand-in, numbered in order; the kept names and the
    stand-ins' own shape are never replaced."""
    out = {}
    for name in names:
        if name not in keep and name not in out:
            out[name] = "redacted.app%d" % (len(out) + 1)
    return out


def apply(text, table, serial=None):
    """The text with each name of the table replaced where it stands alone
    (a sentence's full stop after it kept), and the serial, when it is long
    enough not to be mistaken for other text."""
    def one(m):
        word = m.group()
        core = word.rstrip(".")
        return table.get(core, core) + word[len(core):]
    text = TOKEN.sub(one, text)
    if serial and len(serial) >= 6:
        text = text.replace(serial, SERIAL)
    return text


def redact(parts, loose, keep, serial):
    """(the parts' texts redacted, the table used): parts label -> text."""
    table = stand_ins(names_in(parts, loose), set(keep))
    return {label: apply(text, table, serial) for label, text in parts.items()}, table
