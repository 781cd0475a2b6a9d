"""The plan: what a run would do, from the phone's state replayed on the
simulated device with the host build of the tool; the phone is only read."""

import datetime
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "sim"))
import namespace  # noqa: E402
import simdevice  # noqa: E402
from adbio import Failed, adb, encode, printable, printable_lines  # noqa: E402
from phone import (BACKEND_PROP, LIST_TYPE_CMD, PHONE_GAME_LIST, SETTING_KEYS,  # noqa: E402
                   list_kind, push_refusal, read_tool_view)

NAMESPACE_NEEDED = "deploy: --plan runs the tool on a simulated device: " + namespace.UNAVAILABLE
# What the replay puts at the game list's path for each kind of file the
# phone has there (simdevice.run's forms); the tool refuses them all alike.
SPECIAL_LISTS = {"folder": "DIR", "pipe": "FIFO", "device": "DEVICE", "socket": "FIFO",
                 "special file": "FIFO"}


def replay(work, binary, devsim):
    """Inside the plan's namespace: one run of the tool on the laid-out device."""
    namespace.private_root(work)
    gamelist = None
    with open(os.path.join(work, "list.json")) as f:
        special = json.load(f)
    if special == "LINK":
        gamelist = ("LINK", PHONE_GAME_LIST + ".target")
    elif special:
        gamelist = special
    elif os.path.isfile(os.path.join(work, "gamelist.txt")):
        with open(os.path.join(work, "gamelist.txt"), "rb") as f:
            gamelist = f.read()
    dev = simdevice.Device.open(os.path.join(work, "device"))
    r = simdevice.run(binary, dev, devsim, gamelist=gamelist, merged=True)
    with open(os.path.join(work, "result.json"), "w") as f:
        json.dump({"status": r.status, "console": r.stdout, "log": r.log, "calls": r.calls,
                   "settings": r.settings, "props": r.props}, f)
    return 0


def table_value(value):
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


def predict(serial, gamelist_path, binary, devsim):
    """The phone's state before, and the replayed run's result."""
    before, props, gpu, pipeline, (listed,) = read_tool_view(serial, [LIST_TYPE_CMD])
    kind = list_kind(listed)
    taken = datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S UTC")
    work = tempfile.mkdtemp(prefix="vqr_plan_")
    try:
        list_file = os.path.join(work, "gamelist.txt")
        special = None
        if gamelist_path:
            # As the run: a list is pushed over a file or a link, and over
            # anything else it is refused before the run starts.
            refusal = push_refusal(serial, kind)
            if refusal:
                raise Failed(refusal + "; a run would start nothing")
            shutil.copyfile(gamelist_path, list_file)
            source = gamelist_path
        elif kind not in (None, "file"):
            special = "LINK" if kind == "link" else SPECIAL_LISTS[kind]
            source = "%s on the phone, which is a %s" % (PHONE_GAME_LIST, kind)
        elif kind == "file" and adb(serial, "pull", PHONE_GAME_LIST, list_file).returncode == 0:
            source = PHONE_GAME_LIST + " on the phone"
        elif kind == "file":
            raise Failed("%s: %s on the phone could not be read: try again" % (
                serial, PHONE_GAME_LIST))
        else:
            source = "none (no %s on the phone)" % PHONE_GAME_LIST
        with open(os.path.join(work, "list.json"), "w") as f:
            json.dump(special, f)
        props[BACKEND_PROP] = before[("property", BACKEND_PROP)]
        simdevice.Device(
            os.path.join(work, "device"),
            props={k: encode(v) for k, v in props.items() if v is not None},
            gpu=encode(gpu), gfxinfo=encode(pipeline),
            settings={k: encode(v) for (kind, k), v in before.items()
                      if kind == "setting" and v is not None})
        child = namespace.run_inside([sys.executable, "-B", os.path.abspath(__file__), "replay",
                                      work, os.path.abspath(binary), os.path.abspath(devsim)])
        if child.returncode != 0 or not os.path.isfile(os.path.join(work, "result.json")):
            raise Failed("%s: the replay on the simulated device failed" % serial)
        with open(os.path.join(work, "result.json")) as f:
            r = json.load(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return before, r, source, taken


def plan(serial, gamelist_path, binary, devsim):
    if not namespace.available():
        sys.stderr.write(NAMESPACE_NEEDED + "\n")
        return 1
    before, r, source, taken = predict(serial, gamelist_path, binary, devsim)
    after = {("setting", k): r["settings"].get(k) for k in SETTING_KEYS}
    after[("property", BACKEND_PROP)] = r["props"].get(BACKEND_PROP) or None
    rows = [("", "setting / property", "before", "after")]
    for kind, name in after:
        label = name + (" (property)" if kind == "property" else "")
        b, a = before[(kind, name)], after[(kind, name)]
        rows.append(("*" if a != b else "", label, table_value(b), table_value(a)))
    w1 = max(len(row[1]) for row in rows)
    w2 = min(max(len(row[2]) for row in rows), 40)
    print("Plan: what a run would do (nothing on the phone was changed)")
    print("game list: %s" % printable(source))
    print("\n".join(("%-1s %-*s  %-*s  %s" % (row[0], w1, row[1], w2, row[2], row[3])).rstrip()
                    for row in rows))
    print("(* the run changes it)")
    stopped = [c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]]
    print("would force-stop: %s" % (", ".join(printable(s) for s in stopped) or "none"))
    print("--- console (exit status %d)" % r["status"])
    sys.stdout.write(printable_lines(r["console"]))
    if r["log"] is not None:
        print("--- report (/sdcard/tapu_vqr.log)")
        sys.stdout.write(printable_lines(r["log"]))
    print("Predicted from the GPU statistics read at %s: a game started before the real run "
          "can change them, and with them what the run does." % taken)
    print("The prediction assumes the phone lets the run write the settings and set the "
          "property, as it lets the adb shell user and root; where it refuses a write, the "
          "run changes less and ends with status 2.")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "replay":
        sys.exit(replay(*sys.argv[2:]))
    sys.exit("usage: plan.py replay WORK BINARY DEVSIM")
