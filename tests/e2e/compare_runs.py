"""Fails unless every build's runs, recorded by the end-to-end suite, saw the
same outcome in every scenario: exit status, console, commands, settings,
property and report log.

    compare_runs.py BASE OTHER... [--partial RECORD]...

BASE is the host build's record; every OTHER ran the same scenarios but
those its record says were left out on purpose, each --partial RECORD a
subset of them (at least one). Together the partial records must run every
scenario that one of them left to another build's share."""

import json
import re
import sys

# The shell's own complaint about a command it cannot find is not the tool's
# output, and differs between systems: dash on the host words it
# "sh: 1: NAME: not found", Android's mksh "sh: NAME: not found", and a
# userland that has a real getprop in /system/bin does not complain about it
# at all. Such lines are left out of the comparison.
SHELL_NOT_FOUND = re.compile(r"^(?:/system/bin/)?sh: (?:\d+: )?[^\n]*: (?:inaccessible or )?not found\n",
                             re.M)
# Likewise mksh, and not dash, says so when the command it runs is ended by
# SIGTERM, as a run stopped by that signal ends its settings write.
SHELL_TERMINATED = re.compile(r"^Terminated ?\n", re.M)


def normalize(seen):
    out = dict(seen)
    if isinstance(out.get("stderr"), str):
        out["stderr"] = SHELL_TERMINATED.sub("", SHELL_NOT_FOUND.sub("", out["stderr"]))
    return out


def load(path):
    """The runs of a record, by name, and the tests it left out on purpose,
    each with the build it was left to, or None."""
    runs, left_out = {}, {}
    with open(path) as f:
        for line in f:
            rec = json.loads(line)
            if "left_out" in rec:
                left_out[rec["left_out"]] = rec.get("share")
            else:
                runs[rec["run"]] = normalize(rec["seen"])
    return runs, left_out


def test_of(run):
    return run.rsplit("#", 1)[0]


# What a subset of the scenarios must still reach: every kind of command the
# run's stages issue, and each way a run can end.
STAGES = {
    "device probe": lambda c: c[1:3] == ["getprop", "ro.build.version.release"],
    "GPU statistics lookup": lambda c: c[1:3] == ["dumpsys", "gpu"],
    "ANGLE selection": lambda c: c[1:4] == ["settings", "put", "global"] and
    c[4] == "angle_gl_driver_selection_values",
    "force-stop": lambda c: c[1:3] == ["am", "force-stop"],
    "game driver opt-in": lambda c: c[1:4] == ["settings", "put", "global"] and
    c[4].endswith("_opt_in_apps"),
    "settings delete": lambda c: c[1:4] == ["settings", "delete", "global"],
    "render engine backend": lambda c: c[1:2] == ["setprop"],
}


def unreached(runs):
    calls = [c for seen in runs.values() for c in seen["calls"]]
    missing = [name for name, test in STAGES.items() if not any(test(c) for c in calls)]
    statuses = {seen["status"] for seen in runs.values()}
    missing += ["exit status %d" % s for s in (0, 1, 2) if s not in statuses]
    missing += [] if any(seen["log"] for seen in runs.values()) else ["report log"]
    return missing


def compare(base_path, base, path, other, partial):
    failed = 0
    other, left_out = other
    missing = set(base) - set(other)
    lost = {run for run in missing if test_of(run) not in left_out}
    unknown = set(other) - set(base)
    unknown |= {run for run in other if test_of(run) in left_out}
    if unknown or (lost and not partial) or not other:
        print("%s and %s recorded different scenarios: %s" % (
            base_path, path, sorted(lost | unknown)[:10] or "none in the second"))
        failed = 1
    if (partial or missing) and unreached(other):
        print("%s: the subset does not reach: %s" % (path, ", ".join(unreached(other))))
        failed = 1
    for run in sorted(set(other) & set(base)):
        for key in base[run]:
            if base[run][key] != other[run].get(key):
                print("%s: %s differs between %s and %s:\n  %r\n  %r" % (
                    run, key, base_path, path, base[run][key], other[run].get(key)))
                failed = 1
    print("%s: %d of %d runs compared" % (path, len(set(other) & set(base)), len(base)))
    return failed


def left_to_none(partials):
    """The tests that a partial record left to another build's share and
    that no partial record ran, each with the share it was left to."""
    ran = {test_of(run) for runs, _ in partials for run in runs}
    return sorted({(test, share) for _, left_out in partials
                   for test, share in left_out.items() if share and test not in ran})


def main(args):
    full, partial = [], []
    while args:
        arg = args.pop(0)
        if arg == "--partial" and args:
            partial.append(args.pop(0))
        else:
            full.append(arg)
    if not full:
        print(__doc__)
        return 2
    base_path, (base, base_left_out) = full[0], load(full[0])
    if base_left_out:
        print("%s left out: %s" % (base_path, ", ".join(sorted(base_left_out))))
        return 1
    if not base:
        print("no runs recorded in %s" % base_path)
        return 1
    failed = 0
    for path in full[1:]:
        failed |= compare(base_path, base, path, load(path), False)
    partials = [load(path) for path in partial]
    for path, record in zip(partial, partials):
        failed |= compare(base_path, base, path, record, True)
    # Together the partial runs are the whole light subset: a scenario left
    # to a share that none of them ran would go unseen.
    for test, share in left_to_none(partials):
        print("%s: left to the share of %s, and run in none of the partial records (%s); "
              "mark it with the share of a build that runs one of them"
              % (test, share, ", ".join(partial)))
        failed = 1
    print("%d builds compared in all" % (len(full) + len(partial)))
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
