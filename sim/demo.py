"""Runs the tool once on a simulated device (the bundled default one, or any
profile) and shows what it did: the console, the report log, every setting
and property it changed, and the apps it force-stopped.

    demo.py BINARY DEVSIM [--profile NAME] [--show-dumps] | --list"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simdevice  # noqa: E402


def show(title, text):
    print("== %s ==" % title)
    print(text.rstrip("\n") if text else "(nothing)")
    print()


def clip(value):
    if value is None:
        return "(unset)"
    return value


def list_profiles():
    names = simdevice.profile_names()
    width = max(len(n) for n in names)
    for name in names:
        print("%-*s  %s" % (width, name, simdevice.load_profile(name)["description"]))


def show_dumps(root, name, devsim):
    """What the device's own dumpsys prints, read from a separate copy of it
    so that these calls stay out of the run's record."""
    dev = simdevice.Device.from_profile(os.path.join(root, "shown"), name)
    tools = dev.tool_dir(devsim)
    for service in ("gpu", "gfxinfo"):
        out = subprocess.run([os.path.join(tools, "dumpsys"), service], capture_output=True,
                             env={"VQR_SIM_DIR": dev.state, "PATH": "/usr/bin:/bin"})
        text = (out.stdout + out.stderr).decode("utf-8", "surrogateescape")
        show("dumpsys %s" % service, text)


def main():
    ap = argparse.ArgumentParser(description="Run the tool once on a simulated device.")
    ap.add_argument("binary")
    ap.add_argument("devsim")
    ap.add_argument("--profile", default="default", help="device profile (see --list)")
    ap.add_argument("--show-dumps", action="store_true",
                    help="first print what dumpsys gpu and dumpsys gfxinfo print on the device")
    ap.add_argument("--list", action="store_true", help="list the device profiles")
    a = ap.parse_args()
    if a.list:
        list_profiles()
        return 0
    if a.profile not in simdevice.profile_names():
        print("demo: no profile %r; --list shows them" % a.profile, file=sys.stderr)
        return 1
    profile = simdevice.load_profile(a.profile)
    gamelist = simdevice.profile_gamelist(profile)
    with tempfile.TemporaryDirectory(prefix="vqr_demo_") as root:
        print("Device (%s): %s\n" % (a.profile, profile["description"]))
        if a.show_dumps:
            show_dumps(root, a.profile, a.devsim)
        dev = simdevice.Device.from_profile(os.path.join(root, "device"), a.profile)
        before = {("setting", k): v for k, v in dev.settings().items()}
        before.update({("property", k): v for k, v in dev.props().items()})

        r = simdevice.run(a.binary, dev, a.devsim, gamelist=gamelist,
                          emulator=simdevice.emulator_for(a.binary))

        show("game list (/data/local/tmp/gamelist.txt)", gamelist)
        show("console (exit status %d)" % r.status, r.stdout + r.stderr)
        show("report log (/sdcard/tapu_vqr.log)", r.log)

        after = {("setting", k): v for k, v in r.settings.items()}
        after.update({("property", k): v for k, v in r.props.items()})
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        print("== what the run changed ==")
        for kind, name in changed:
            print("%-8s %s\n  before: %s\n  after:  %s" % (
                kind, name, clip(before.get((kind, name))), clip(after.get((kind, name)))))
        if not changed:
            print("(nothing)")
        stopped = [c[3] for c in r.calls if c[1] == "am" and c[2] == "force-stop"]
        print("\nforce-stopped: %s" % (", ".join(stopped) or "(none)"))
        print("(a stopped game writes its next GPU statistics record when it starts again, so "
              "the re-check right after the stop still sees its last start)")
        lookups = sum(1 for c in r.calls if c[1:3] == ["dumpsys", "gpu"])
        print("GPU statistics dumps read: %d; commands run: %d; their priority: %s" % (
            lookups, len(r.calls), sorted({c[0] for c in r.calls})))
    return r.status


if __name__ == "__main__":
    sys.exit(main())
