"""Tables for the terminal: columns lined up, the last one left free, and
values from a phone shown so that none can pass for another."""

from vqrdeploy.adbio import printable


def lines(rows, caps=()):
    """The rows (lists of printable texts, the first a heading) as lines:
    each column but the last padded to its widest cell, or to its cap in
    caps (a width, or None for none), a longer cell running on past it."""
    if not rows:
        return []
    n = len(rows[0])
    caps = list(caps) + [None] * n
    widths = []
    for i in range(n - 1):
        widest = max(len(row[i]) for row in rows)
        widths.append(min(widest, caps[i]) if caps[i] else widest)
    out = []
    for row in rows:
        cells = [c.ljust(w) for c, w in zip(row, widths)] + [row[-1]]
        out.append("  ".join(cells).rstrip())
    return out


def show(rows, caps=()):
    for line in lines(rows, caps):
        print(line)


def value(value):
    """A value as the table shows it: in double quotes, escaped, whenever it
    could be mistaken for another (empty, spaced, quoted, the text
    "(unset)") or holds what a terminal must not get as it is."""
    if value is None:
        return "(unset)"
    shown = printable(value)
    if value in ("", "(unset)") or value != value.strip() or shown != value or \
            value.startswith('"') or " " in value:
        return '"%s"' % shown.replace('"', '\\"')
    return value
