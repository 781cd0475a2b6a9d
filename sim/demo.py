"""Runs the tool once on a simulated device (the bundled default one, or any
profile) and shows what it did: the console, the report log, every setting
and property it changed, and the apps it force-stopped. scripts/demo starts
it; it builds the host tool first, then runs it in a private mount namespace
(sim/namespace.py), so it needs root only where the host allows no
unprivileged user namespaces."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

SIM = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(SIM)
sys.path.insert(0, SIM)
import namespace  # noqa: E402
import simdevice  # noqa: E402

PROG = "demo"
INSIDE = "--inside-namespace"
PACKAGE_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, "%s: %s; scripts/demo --help shows the options\n" % (self.prog, message))


def parser():
    ap = Parser(prog=PROG, allow_abbrev=False,
                description="Build the tool and run it once on a simulated Android device.")
    ap.add_argument("--profile", default="default", metavar="NAME",
                    help="the simulated device to run on, in any case (default: default)")
    ap.add_argument("--gamelist", metavar="FILE",
                    help="your own game list instead of the device's; games its statistics do "
                         "not know count as games without figures")
    ap.add_argument("--show-dumps", action="store_true",
                    help="first print what dumpsys gpu and dumpsys gfxinfo print on the device")
    ap.add_argument("--list", action="store_true",
                    help="list the simulated devices, one line each, and stop")
    return ap


def fail(what, status=1):
    sys.stderr.write("%s: %s\n" % (PROG, what))
    return status


def show(title, text):
    print("== %s ==" % title)
    print(text.rstrip("\n") if text else "(nothing)")
    print()


def clip(value):
    return "(unset)" if value is None else value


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


def build():
    """The host build of the tool and the simulated device's tools, or None
    after saying why not; the tests name ready ones in VQR_BINARY and
    VQR_DEVSIM."""
    binary, devsim = os.environ.get("VQR_BINARY"), os.environ.get("VQR_DEVSIM")
    if binary and devsim:
        return os.path.abspath(binary), os.path.abspath(devsim)
    for cmd in (["cmake", "--preset", "host"],
                ["cmake", "--build", "--preset", "host", "-j%d" % (os.cpu_count() or 1),
                 "--target", "velquor", "devsim"]):
        try:
            r = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.DEVNULL)
        except OSError as e:
            fail("cannot start %s: %s; install CMake and a C++17 compiler" % (cmd[0], e.strerror))
            return None
        if r.returncode != 0:
            fail("%s failed (above); see docs/testing.md for what the build needs"
                 % " ".join(cmd))
            return None
    build_dir = os.path.join(ROOT, "build")
    return os.path.join(build_dir, "velquor"), os.path.join(build_dir, "devsim")


def release_note(profile):
    """The version line the tool prints is the release's leading number."""
    release = profile.get("props", {}).get("ro.build.version.release", "")
    if release and not release.isdigit():
        return ("(ro.build.version.release is \"%s\": the tool reads its leading number, so it "
                "says Android %d)\n" % (release, profile["release"]))
    return ""


def unknown_games(profile, gamelist):
    """The package names of a game list that no app record of the device
    names (lines that are no package name the tool skips itself)."""
    gpu = simdevice.profile_dumps(profile)[0] or ""
    known = {line[len("appPackageName = "):] for line in gpu.splitlines()
             if line.startswith("appPackageName = ")}
    names = (line.strip(" \t\r\ufeff") for line in
             gamelist.decode("utf-8", "surrogateescape").splitlines())
    return [n for n in names if PACKAGE_NAME.fullmatch(n) and n not in known]


def run_demo(a, binary, devsim):
    """The demo itself; runs inside the namespace's private root."""
    name = simdevice.find_profile(a.profile)
    profile = simdevice.load_profile(name)
    if a.gamelist:
        with open(a.gamelist, "rb") as f:
            gamelist = f.read()
        source = a.gamelist
    else:
        gamelist = simdevice.profile_gamelist(profile).encode()
        source = "the device's own"
    with tempfile.TemporaryDirectory(prefix="vqr_demo_") as root:
        print("Device (%s): %s" % (name, profile["description"]))
        print(release_note(profile))
        if a.show_dumps:
            show_dumps(root, name, devsim)
        dev = simdevice.Device.from_profile(os.path.join(root, "device"), name)
        before = {("setting", k): v for k, v in dev.settings().items()}
        before.update({("property", k): v for k, v in dev.props().items()})

        # One pipe for both streams, so the console reads as adb shell shows it.
        r = simdevice.run(binary, dev, devsim, gamelist=gamelist, merged=True,
                          emulator=simdevice.emulator_for(binary))

        show("game list (/data/local/tmp/gamelist.txt): %s" % source,
             gamelist.decode("utf-8", "surrogateescape"))
        if a.gamelist:
            unknown = unknown_games(profile, gamelist)
            if unknown:
                print("not in the device's GPU statistics, so games without figures: %s\n"
                      % ", ".join(unknown))
        show("console (exit status %d)" % r.status, r.stdout)
        show("report log (/sdcard/tapu_vqr.log)", r.log)

        after = {("setting", k): v for k, v in r.settings.items()}
        after.update({("property", k): v for k, v in r.props.items()})
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        print("== what the run changed, before and after ==")
        for kind, key in changed:
            print("%-8s %s\n  before: %s\n  after:  %s" % (
                kind, key, clip(before.get((kind, key))), clip(after.get((kind, key)))))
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


def main(argv):
    if argv[:1] == [INSIDE]:
        work, binary, devsim = argv[1:4]
        namespace.private_root(work)
        return run_demo(parser().parse_args(argv[4:]), binary, devsim)

    ap = parser()
    a = ap.parse_args(argv)
    if a.list:
        list_profiles()
        return 0
    if simdevice.find_profile(a.profile) is None:
        return fail("no simulated device %r; scripts/demo --list shows them" % a.profile, 2)
    if a.gamelist:
        try:
            with open(a.gamelist, "rb"):
                pass
        except OSError as e:
            return fail("cannot read the game list %s: %s; give a readable file"
                        % (a.gamelist, e.strerror))
    if not namespace.available():
        return fail(namespace.UNAVAILABLE)
    built = build()
    if built is None:
        return 1
    binary, devsim = built
    sys.stdout.flush()
    with tempfile.TemporaryDirectory(prefix="vqr_demo_ns_") as work:
        return namespace.run_inside([sys.executable, os.path.abspath(__file__), INSIDE, work,
                                     binary, devsim] + list(argv)).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
