"""Runs the tool once on the bundled default device and shows what it did:
the console, the report log, every setting and property it changed, and the
apps it force-stopped."""

import os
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


def main():
    binary, devsim = sys.argv[1], sys.argv[2]
    with open(os.path.join(simdevice.PROFILE_DIR, "default-gamelist.txt")) as f:
        gamelist = f.read()
    with tempfile.TemporaryDirectory(prefix="vqr_demo_") as root:
        dev = simdevice.Device.from_profile(root, "default")
        before = {("setting", k): v for k, v in dev.settings().items()}
        before.update({("property", k): v for k, v in dev.props().items()})

        r = simdevice.run(binary, dev, devsim, gamelist=gamelist,
                          emulator=simdevice.emulator_for(binary))

        print("Default device: %s\n" % simdevice.load_profile("default")["description"])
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
        lookups = sum(1 for c in r.calls if c[1:3] == ["dumpsys", "gpu"])
        print("GPU statistics dumps read: %d; commands run: %d; their priority: %s" % (
            lookups, len(r.calls), sorted({c[0] for c in r.calls})))
    return r.status


if __name__ == "__main__":
    sys.exit(main())
