"""The collected file: one phone's state as scripts/deploy collect writes it
and --sim FILE reads it back. Plain text, one part per command read from the
phone, each under a header naming the command and its exit status:

    velquor-collect 1; taken 2026-12-17 05:45:31 UTC; serial SERIAL
    redacted: ...                  (only in a redacted file)
    = COMMAND; exit N; L lines[; no line feed at the end]
    |each of the L lines of what it printed
    = end; P parts; sha256 HEX

In a part's lines a backslash is written \\\\, and a byte that is not UTF-8
text or a control character other than tab is written \\xNN; everything else
is as the phone printed it. Lines starting with # outside a part are notes.
The sum covers the parts: a file changed by hand still reads, with a warning.
Pure: text in, text out."""

import hashlib
import re

VERSION = 1
MAGIC = "velquor-collect"
REDACTED = ("redacted: every package name not in the game list, and the serial, are "
            "stand-ins (the same name, the same stand-in)")
FIRST = re.compile(r"velquor-collect (\d+); taken (.+?); serial (.*)")
HEADER = re.compile(r"= (.*); exit (-?\d+); (\d+) lines?(; no line feed at the end)?")
END = re.compile(r"= end; (\d+) parts; sha256 ([0-9a-f]{64})")
ESCAPE = re.compile(r"\\(\\|x[0-9A-Fa-f]{2})")


class Bad(Exception):
    """A collected file that cannot be read: the line and what is wrong."""

    def __init__(self, line, what):
        Exception.__init__(self, "line %d: %s" % (line, what))
        self.line = line


class Part:
    def __init__(self, text, status, line=0):
        self.text, self.status, self.line = text, status, line


class Collected:
    """A read file: taken (date text), serial, redacted, parts (header label
    -> Part, in the file's order), warnings (texts, each naming its line)."""

    def __init__(self, taken, serial, redacted, parts, warnings=()):
        self.taken, self.serial, self.redacted = taken, serial, redacted
        self.parts, self.warnings = parts, list(warnings)


# What a part's line cannot hold as it is: a backslash, control characters
# but the tab, and bytes that are not UTF-8 (held as lone surrogates).
UNSAFE = re.compile("[\\\\\x00-\x08\x0a-\x1f\x7f\udc80-\udcff]")


def _escaped(m):
    o = ord(m.group(0))
    if o == 0x5C:
        return "\\\\"
    return "\\x%02x" % (o - 0xDC00 if o >= 0xDC80 else o)


def escape(line):
    return UNSAFE.sub(_escaped, line)


def unescape(line, number):
    if "\\" in ESCAPE.sub("", line):
        raise Bad(number, "a backslash that starts neither \\\\ nor \\xNN; in a part's lines a "
                          "backslash is written \\\\")
    return ESCAPE.sub(lambda m: "\\" if m.group(1) == "\\" else
                      chr(int(m.group(1)[1:], 16) + (0xDC00 if int(m.group(1)[1:], 16) >= 0x80
                                                     else 0)), line)


def part_text(label, part):
    lines = part.text.split("\n")
    ends = part.text.endswith("\n") or not part.text
    if ends:
        lines.pop()
    return "= %s; exit %d; %d line%s%s\n" % (
        label, part.status, len(lines), "" if len(lines) == 1 else "s",
        "" if ends else "; no line feed at the end") + "".join(
            "|" + escape(line) + "\n" for line in lines)


def body_of(parts):
    return "".join(part_text(label, part) for label, part in parts.items())


def write(taken, serial, parts, redacted=False, notes=()):
    """The file's text; parts: label -> Part, in the order to write; notes:
    lines for the reader of the file (comments, not read back)."""
    body = body_of(parts)
    return ("%s %d; taken %s; serial %s\n" % (MAGIC, VERSION, taken, escape(serial)) +
            (REDACTED + "\n" if redacted else "") +
            "".join("# %s\n" % escape(note) for note in notes) + body +
            "= end; %d parts; sha256 %s\n" % (len(parts), hashlib.sha256(body.encode(
                "utf-8", "surrogateescape")).hexdigest()))


def lines_of(data):
    """The file's lines as text, and a warning for CR LF line ends."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Bad(data[:e.start].count(b"\n") + 1,
                  "bytes that are not UTF-8 text; a collected file writes them as \\xNN")
    lines = text.split("\n")
    if lines[-1] != "":
        raise Bad(len(lines), "the file is cut short (its last line has no line feed); "
                              "collect it again")
    lines.pop()
    warnings = []
    if any(line.endswith("\r") for line in lines):
        lines = [line[:-1] if line.endswith("\r") else line for line in lines]
        warnings.append("line 1: its lines end with CR LF (as an editor may save them); read "
                        "as plain line feeds")
    return lines, warnings


def read_first(lines):
    if not lines or not lines[0].startswith(MAGIC):
        raise Bad(1, "not a collected file (its first line starts with %s); scripts/deploy "
                     "collect writes one" % MAGIC)
    m = FIRST.fullmatch(lines[0])
    if m and int(m.group(1)) != VERSION:
        raise Bad(1, "a collected file of format version %s; this scripts/deploy reads version "
                     "%d: use the scripts/deploy that wrote it, or collect again with this one"
                  % (m.group(1), VERSION))
    if not m:
        raise Bad(1, "the first line should read '%s %d; taken DATE; serial SERIAL'"
                  % (MAGIC, VERSION))
    return m.group(2), unescape(m.group(3), 1)


def read(data):
    """The Collected of a file's bytes; Bad names the line and what is wrong."""
    lines, warnings = lines_of(data)
    taken, serial = read_first(lines)
    i = 1
    redacted = i < len(lines) and lines[i] == REDACTED
    i += redacted
    parts = {}
    while True:
        while i < len(lines) and lines[i].startswith("#"):
            i += 1
        if i == len(lines):
            raise Bad(i, "the file ends with no '= end' line: it is cut short; collect it again")
        if END.fullmatch(lines[i]):
            break
        m = HEADER.fullmatch(lines[i])
        if not m:
            raise Bad(i + 1, "expected a part's header ('= COMMAND; exit N; L lines') or the "
                             "'= end' line: the file was cut short or edited; collect it again")
        label, count = m.group(1), int(m.group(3))
        if label in parts:
            raise Bad(i + 1, "a second part for %s: the file was edited; collect it again"
                      % label)
        held = lines[i + 1:i + 1 + count]
        for n, line in enumerate(held, i + 2):
            if not line.startswith("|"):
                raise Bad(n, "the part for %s holds %d line(s), its header says %d: the file "
                             "was cut short or edited; collect it again"
                          % (label, n - i - 2, count))
        if len(held) < count:
            raise Bad(len(lines), "the file ends inside the part for %s: it is cut short; "
                                  "collect it again" % label)
        text = "\n".join(unescape(line[1:], n) for n, line in enumerate(held, i + 2))
        if count and not m.group(4):
            text += "\n"
        parts[label] = Part(text, int(m.group(2)), i + 1)
        i += 1 + count
    end = END.fullmatch(lines[i])
    if int(end.group(1)) != len(parts):
        raise Bad(i + 1, "the end line counts %s parts, the file holds %d: edited by hand"
                  % (end.group(1), len(parts)))
    if any(line and not line.startswith("#") for line in lines[i + 1:]):
        raise Bad(i + 2, "text after the '= end' line; remove it, or collect the phone "
                                "again")
    if hashlib.sha256(body_of(parts).encode("utf-8", "surrogateescape")).hexdigest() != \
            end.group(2):
        warnings.append("line %d: the parts were changed after they were collected (the sum "
                        "differs); read as they are now" % (i + 1))
    return Collected(taken, serial, redacted, parts, warnings)
