"""Tables for the terminal: columns lined up, the last one left free, and
values from a phone shown so that none can pass for another."""

from vqrdeploy.text import printable


def wrap(cell, width):
    """A cell cut into pieces of at most width characters, each ending after
    a comma where one falls in it, so that a list breaks between its names;
    the pieces joined give the cell back."""
    pieces = []
    while len(cell) > width:
        cut = cell.rfind(",", 0, width) + 1 or width
        pieces.append(cell[:cut])
        cell = cell[cut:]
    return pieces + [cell]


def lines(rows, caps=()):
    """The rows (lists of printable texts, the first a heading) as lines:
    each column but the last padded to its widest cell, or to its cap in
    caps (a width, or None for none). A cell longer than its column's cap,
    the last column's too, wraps onto lines of its own below, in its own
    column, so that the columns beside it stay where they are."""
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
        pieces = [wrap(c, caps[i]) if caps[i] else [c] for i, c in enumerate(row)]
        for k in range(max(len(p) for p in pieces)):
            cells = [p[k] if k < len(p) else "" for p in pieces]
            out.append("  ".join([c.ljust(w) for c, w in zip(cells, widths)] +
                                 [cells[-1]]).rstrip())
    return out


def show(out, rows, caps=()):
    for line in lines(rows, caps):
        print(line, file=out)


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
