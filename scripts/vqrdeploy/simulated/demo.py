"""Runs the tool once on a simulated device (the bundled default one, or any
profile) and shows what it did: the console, the report log, every setting
and property it changed, and the apps it force-stopped. scripts/demo starts
it; it builds the host tool first, then runs it through sim/replay.py, so it
needs root only where the host allows no unprivileged user namespaces."""

import argparse
import os
import subprocess
import sys
import tempfile
from collections import namedtuple

from sim import hostbuild, profile, replay, runner, simdevice
from vqrdeploy import entry
from vqrdeploy.android import gpurecords, rules
from vqrdeploy.fieldkit import replayphone
from vqrdeploy.shown import explain
from vqrdeploy.text import Failed, printable, printable_lines, terminal

PROG = "demo"
# Longer dumps than this are named with the way to page them.
PAGE = 100


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, "%s: %s; scripts/demo --help shows the options\n" % (self.prog, message))


def parser():
    ap = Parser(prog=PROG, allow_abbrev=False,
                description="Build the tool and run it once on a simulated Android device.")
    ap.add_argument("--profile", default="default", metavar="NAME",
                    help="the simulated device to run on, in any case, or a file that "
                         "scripts/deploy collect wrote, by its path (default: default)")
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
    """A heading and its text; the text may come from a phone (a collected
    file's), so it is escaped as phone text is."""
    print("== %s ==" % title)
    print(printable_lines(text.rstrip("\n")) if text else "(nothing)")
    print()


def clip(value):
    return "(unset)" if value is None else printable(value)


def list_profiles():
    names = profile.names()
    width = max(len(n) for n in names)
    for name in names:
        print("%-*s  %s" % (width, name, profile.load(name)["description"]))


def priority_words(calls):
    """The scheduling priority the tool's commands ran at, in words."""
    seen = sorted({c[0] for c in calls})
    if seen == [-20]:
        return "all at priority -20: the tool raises its own priority to the highest first"
    return "at priority %s: the tool could not raise its own priority to -20 here" % (
        ", ".join(str(p) for p in seen) or "none")


def show_dumps(root, make, devsim):
    """What the device's own dumpsys prints, read from a separate copy of it
    so that these calls stay out of the run's record."""
    dev = make(os.path.join(root, "shown"))
    tools = dev.tool_dir(devsim)
    for service in ("gpu", "gfxinfo"):
        out = subprocess.run([os.path.join(tools, "dumpsys"), service], capture_output=True,
                             env={"VQR_SIM_DIR": dev.state, "PATH": "/usr/bin:/bin"})
        text = (out.stdout + out.stderr).decode("utf-8", "surrogateescape")
        lines = text.count("\n")
        # A phone's whole dump runs to thousands of lines: say how to page it.
        show("dumpsys %s (%d lines%s)" % (service, lines, "; scripts/demo --show-dumps | less "
                                           "pages them" if lines > PAGE else ""), text)


def release_note(p):
    """The version line the tool prints is the release's leading number."""
    release = p.get("props", {}).get("ro.build.version.release", "")
    if release and not release.isdigit():
        return ("(ro.build.version.release is \"%s\": the tool reads its leading number, so it "
                "says Android %d)\n" % (release, p["release"]))
    return ""


def unknown_games(gpu, gamelist):
    """The games of a game list that no app record of the device names."""
    names = rules.game_names(gamelist.decode("utf-8", "surrogateescape"))
    return [n for n in names if not gpurecords.app_records(gpu, n)]


def show_changes(before, r):
    after = {("setting", k): v for k, v in r["settings"].items()}
    after.update({("property", k): v for k, v in r["props"].items()})
    changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
    print("== what the run changed, before and after ==")
    for kind, key in changed:
        print("%-8s %s\n  before: %s\n  after:  %s" % (
            kind, printable(key), clip(before.get((kind, key))), clip(after.get((kind, key)))))
    if not changed:
        print("(nothing)")


# A phone the demo runs on: its name, what it is, a note on its release or
# file, what stands at its game list's path (simdevice.make_at's form),
# make(root) laying it out as a simdevice.Device, and its GPU statistics.
DemoPhone = namedtuple("DemoPhone", "name description note game_list make gpu")


def device_of(name):
    """The DemoPhone of a profile, or of a collected file named by its path."""
    if replayphone.names_file(name):
        loaded = replayphone.load(name)
        c, made = loaded.collected, loaded.phone
        taken = "collected from %s on %s%s" % (printable(c.serial), printable(c.taken),
                                               ", redacted" if c.redacted else "")
        note = "".join("(%s)\n" % terminal(w) for w in c.warnings + made.warnings)
        return DemoPhone(name, taken, note, made.game_list,
                         lambda root: replayphone.device(root, made),
                         (made.device["gpu"] or b"").decode("utf-8", "surrogateescape"))
    name = profile.find(name)
    p = profile.load(name)
    return DemoPhone(name, p["description"], release_note(p), profile.gamelist(p).encode(),
                     lambda root: simdevice.Device.from_profile(root, name),
                     profile.dumps_of(p)[0] or "")


def run_demo(opts, binary, devsim):
    """The demo itself: the device laid out, the tool run on it, what it did."""
    phone = device_of(opts.profile)
    gamelist, make = phone.game_list, phone.make
    if opts.gamelist:
        with open(opts.gamelist, "rb") as f:
            gamelist = f.read()
        source = opts.gamelist
    else:
        source = "the device's own"
    with tempfile.TemporaryDirectory(prefix="vqr_demo_") as root:
        print("Device (%s): %s" % (printable(phone.name), phone.description))
        print(phone.note)
        if opts.show_dumps:
            show_dumps(root, make, devsim)
        dev = make(os.path.join(root, "device"))
        before = {("setting", k): v for k, v in dev.settings().items()}
        before.update({("property", k): v for k, v in dev.props().items()})
        # One pipe for both streams, so the console reads as adb shell shows it.
        r = replay.run(dev.root, gamelist, binary, devsim,
                       emulator=runner.emulator_for(binary))
    show("game list (/data/local/tmp/gamelist.txt): %s" % source,
         gamelist.decode("utf-8", "surrogateescape") if isinstance(gamelist, bytes) else
         "(no file: %s)" % (gamelist[0] if isinstance(gamelist, tuple) else gamelist or
                            "nothing there"))
    if opts.gamelist:
        unknown = unknown_games(phone.gpu, gamelist)
        if unknown:
            print("not in the device's GPU statistics, so games without figures: %s\n"
                  "(no record says whether they run on ANGLE or Vulkan: the tool counts them as "
                  "Vulkan games where the device has an updatable driver, as GLES games "
                  "elsewhere)\n" % printable(", ".join(unknown)))
    show("console (exit status %d)" % r["status"], explain.annotate(
        r["console"], gamelist if isinstance(gamelist, bytes) else None))
    show("report log (/sdcard/tapu_vqr.log)", r["log"])
    show_changes(before, r)
    stopped = [c[3] for c in r["calls"] if c[1] == "am" and c[2] == "force-stop"]
    print("\nforce-stopped: %s" % (printable(", ".join(stopped)) or "(none)"))
    if stopped:
        print("(a stopped game writes its next GPU statistics record when it starts again, so "
              "the re-check right after the stop still sees its last start)")
    lookups = sum(1 for c in r["calls"] if c[1:3] == ["dumpsys", "gpu"])
    print("the tool ran %d shell commands, %d of them dumpsys gpu (one per GPU statistics "
          "lookup), %s" % (len(r["calls"]), lookups, priority_words(r["calls"])))
    return r["status"]


def main(argv):
    opts = parser().parse_args(argv)
    if opts.list:
        list_profiles()
        return 0
    if replayphone.names_file(opts.profile):
        try:
            replayphone.load(opts.profile)
        except Failed as e:
            return fail(str(e), 2)
    elif profile.find(opts.profile) is None:
        return fail("no simulated device %r; scripts/demo --list shows them" % opts.profile, 2)
    if opts.gamelist:
        try:
            with open(opts.gamelist, "rb"):
                pass
        except OSError as e:
            return fail("cannot read the game list %s: %s; give a readable file"
                        % (opts.gamelist, e.strerror))
    if not replay.available():
        return fail(replay.UNAVAILABLE)
    try:
        binary, devsim = hostbuild.host_build(lambda text: fail(text), "the demo")
        return run_demo(opts, binary, devsim)
    except (hostbuild.Failed, replay.Failed) as e:
        return fail(str(e))


if __name__ == "__main__":
    entry.run(main)
