"""A GPU statistics dump (dumpsys gpu) as the tool reads it: each package's
app records, their fields, and the record the tool takes. Plain functions of
text: no adb, no files."""


RECORD_HEAD = "appPackageName = "
_LAST = [None, None]  # the dump _records last read, and its records


def _records(gpu):
    """Every package's records in a GPU statistics dump, read in one pass
    (a record ends at an empty line or at the next record's first line, as
    the tool reads it), and kept for the dump last read: a status or a
    collected file looks up every game in one dump. (Kept for the same text,
    not an equal one: comparing two long dumps costs as much as reading.)"""
    if _LAST[0] is gpu:
        return _LAST[1]
    out = {}
    record = None
    for line in gpu.replace("\r", "").split("\n"):
        if line.startswith(RECORD_HEAD):
            record = [line]
            out.setdefault(line[len(RECORD_HEAD):], []).append(record)
        elif not line:
            record = None
        elif record is not None:
            record.append(line)
    _LAST[:] = [gpu, out]
    return out


def app_records(gpu, pkg):
    """The package's records in a GPU statistics dump, as printed, as lines."""
    return [list(record) for record in _records(gpu).get(pkg, ())]


def record_fields(record):
    """A record's lines as fields: a scalar `name = value` as its text, a
    list `name: item item` as its items."""
    fields = {}
    for line in record:
        name, eq, value = line.partition(" = ")
        if eq:
            fields[name] = value
        elif ":" in line:
            name, _, items = line.partition(":")
            fields[name] = items.split()
    return fields


def tool_record(gpu, pkg):
    """The fields of the record the tool reads for a package (its last one),
    and how many records the package has; (None, 0) without one."""
    records = app_records(gpu, pkg)
    if not records:
        return None, 0
    return record_fields(records[-1]), len(records)
