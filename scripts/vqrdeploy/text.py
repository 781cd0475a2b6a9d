"""Text from a phone as data, and the error every command reports. A
phone's bytes become text and back unchanged (surrogate escapes), a value
becomes one word for the phone's shell, and text shown on a terminal has its
control characters and stray bytes escaped. Nothing here runs adb."""

import unicodedata


class Failed(Exception):
    """What went wrong and what to do, for one line on standard error;
    summary, when given, is what the summary of several phones says."""

    def __init__(self, message, summary=None):
        super().__init__(message)
        self.summary = summary


def decode(data):
    return data.decode("utf-8", "surrogateescape")


def encode(text):
    return text.encode("utf-8", "surrogateescape")


def quote(value):
    """One word for the phone's shell, whatever the value holds."""
    return "'" + value.replace("'", "'\\''") + "'"


def printable(text):
    """Text from a phone as it may reach a terminal: bytes that are not UTF-8
    and control characters (escape sequences among them) shown escaped, as
    \\xNN, \\n, \\t, and invisible format characters as \\uNNNN; the rest
    as it is."""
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
        elif unicodedata.category(c) in ("Cf", "Zl", "Zp"):
            # Invisible, or turning the text around (a byte order mark,
            # bidirectional overrides).
            out.append("\\u%04x" % o)
        else:
            out.append(c)
    return "".join(out)


def terminal(text):
    """A message that may hold phone text, made safe for a terminal: control
    characters but the line feed, and bytes that are not UTF-8, escaped as
    printable() does. Unlike printable() it leaves backslashes, so that parts
    already escaped are not escaped twice."""
    return "\n".join("".join(c if c == "\\" else printable(c) for c in line)
                     for line in text.split("\n"))


def printable_lines(text):
    """Text from a phone, escaped as printable() does, its lines kept."""
    return "".join(printable(line) + "\n" for line in text.split("\n")[:-1]) + \
        printable(text.split("\n")[-1])
