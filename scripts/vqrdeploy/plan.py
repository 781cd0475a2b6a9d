"""The plan: what a run would do, from the phone's state replayed on the
simulated device with the host build of the tool; the phone is only read."""

import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "sim"))
import simdevice  # noqa: E402
from adbio import Failed, adb, encode  # noqa: E402
from phone import BACKEND_PROP, PHONE_GAME_LIST, SETTING_KEYS, read_tool_view  # noqa: E402

NAMESPACE_NEEDED = ("deploy: --plan runs the tool on a simulated device in a private mount "
                    "namespace: run it as root, or on a host that allows unprivileged user "
                    "namespaces (unshare -r -m)")


def unshare_cmd():
    cmd = ["unshare", "-m", "--propagation", "private"]
    return cmd if os.geteuid() == 0 else cmd[:1] + ["-r"] + cmd[1:]


def namespace_works():
    try:
        return subprocess.run(unshare_cmd() + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def private_root(work):
    """Moves this process (alone in its mount namespace) into a root that is
    the host's, plus /sdcard and /data/local/tmp for the simulated device to
    mount over, so nothing is made on the host itself."""
    top = os.path.join(work, "root")
    os.mkdir(top)
    subprocess.run(["mount", "-t", "tmpfs", "vqr-root", top], check=True)
    for name in os.listdir("/"):
        src, dst = "/" + name, os.path.join(top, name)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        elif os.path.isdir(src):
            os.mkdir(dst)
            subprocess.run(["mount", "--rbind", src, dst], check=True)
    for d in ("sdcard", "data/local/tmp"):
        os.makedirs(os.path.join(top, d), exist_ok=True)
    cwd = os.getcwd()
    os.chroot(top)
    os.chdir(cwd)


def replay(work, binary, devsim):
    """Inside the plan's namespace: one run of the tool on the laid-out device."""
    private_root(work)
    gamelist = None
    if os.path.isfile(os.path.join(work, "gamelist.txt")):
        with open(os.path.join(work, "gamelist.txt"), "rb") as f:
            gamelist = f.read()
    dev = simdevice.Device.open(os.path.join(work, "device"))
    r = simdevice.run(binary, dev, devsim, gamelist=gamelist, merged=True)
    with open(os.path.join(work, "result.json"), "w") as f:
        json.dump({"status": r.status, "console": r.stdout, "log": r.log, "calls": r.calls,
                   "settings": r.settings, "props": r.props}, f)
    return 0


def table_value(value):
    if value is None:
        return "(unset)"
    if value == "" or value != value.strip() or any(ord(c) < 32 for c in value):
        return json.dumps(value, ensure_ascii=False)
    return value


def predict(serial, gamelist_path, binary, devsim):
    """The phone's state before, and the replayed run's result."""
    before, props, gpu, pipeline, _ = read_tool_view(serial)
    taken = datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S UTC")
    work = tempfile.mkdtemp(prefix="vqr_plan_")
    try:
        list_file = os.path.join(work, "gamelist.txt")
        if gamelist_path:
            shutil.copyfile(gamelist_path, list_file)
            source = gamelist_path
        elif adb(serial, "pull", PHONE_GAME_LIST, list_file).returncode == 0:
            source = PHONE_GAME_LIST + " on the phone"
        else:
            source = "none (no %s on the phone)" % PHONE_GAME_LIST
        props[BACKEND_PROP] = before[("property", BACKEND_PROP)]
        simdevice.Device(
            os.path.join(work, "device"),
            props={k: encode(v) for k, v in props.items() if v is not None},
            gpu=encode(gpu), gfxinfo=encode(pipeline),
            settings={k: encode(v) for (kind, k), v in before.items()
                      if kind == "setting" and v is not None})
        child = subprocess.run(unshare_cmd() + [sys.executable, os.path.abspath(__file__),
                                                "replay", work, os.path.abspath(binary),
                                                os.path.abspath(devsim)])
        if child.returncode != 0 or not os.path.isfile(os.path.join(work, "result.json")):
            raise Failed("%s: the replay on the simulated device failed" % serial)
        with open(os.path.join(work, "result.json")) as f:
            r = json.load(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return before, r, source, taken


def plan(serial, gamelist_path, binary, devsim):
    if not namespace_works():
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
    print("game list: %s" % source)
    print("\n".join(("%-1s %-*s  %-*s  %s" % (row[0], w1, row[1], w2, row[2], row[3])).rstrip()
                    for row in rows))
    print("(* the run changes it)")
    stopped = [c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]]
    print("would force-stop: %s" % (", ".join(stopped) or "none"))
    print("--- console (exit status %d)" % r["status"])
    sys.stdout.write(r["console"])
    if r["log"] is not None:
        print("--- report (/sdcard/tapu_vqr.log)")
        sys.stdout.write(r["log"])
    print("Predicted from the GPU statistics read at %s: a game started before the real run "
          "can change them, and with them what the run does." % taken)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "replay":
        sys.exit(replay(*sys.argv[2:]))
    sys.exit("usage: plan.py replay WORK BINARY DEVSIM")
