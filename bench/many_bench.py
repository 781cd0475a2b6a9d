"""Many phones benchmark: scripts/deploy serving 6 simulated phones at once,
against 6 single-phone deploys started in parallel by hand (the floor: the
phones' own work shares this computer's cores) and against the same 6 one
after another. The stand-in adb answers each call after a fixed delay, as a
USB round trip; each phone is made afresh for each run. Prints the medians
and both ratios."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEPLOY = os.path.join(ROOT, "scripts", "deploy")
from sim import hostbuild, profile, simdevice  # noqa: E402

PROFILE = "android14"


class Lab:
    """Phones behind the stand-in adb, made afresh before each run."""

    def __init__(self, root, phones, delay, tool, devsim):
        self.root, self.phones = root, ["P%d" % (i + 1) for i in range(phones)]
        self.adb = os.path.join(root, "adb")
        bindir, builds = os.path.join(root, "bin"), os.path.join(root, "builds")
        for d in (bindir, builds):
            os.makedirs(d)
        os.symlink(os.path.join(ROOT, "sim", "adb"), os.path.join(bindir, "adb"))
        os.symlink(tool, os.path.join(builds, "velquor64"))
        self.gamelist = os.path.join(root, "games.txt")
        with open(self.gamelist, "w") as f:
            f.write(profile.gamelist(profile.load(PROFILE)))
        self.env = dict(os.environ, PATH=bindir + ":/usr/bin:/bin", FAKE_ADB_DIR=self.adb,
                        FAKE_ADB_TOOL=tool, FAKE_ADB_DEVSIM=devsim, VQR_BINARY=tool,
                        VQR_DEVSIM=devsim, FAKE_ADB_DELAY=str(delay),
                        VELQUOR_BACKUP_DIR=os.path.join(root, "backups"))
        self.env.pop("ANDROID_SERIAL", None)
        self.base = ["sh", DEPLOY, "-d", builds]

    def fresh(self):
        shutil.rmtree(self.adb, ignore_errors=True)
        devices = {}
        props = dict(profile.load(PROFILE).get("props", {}), **{"ro.product.cpu.abi": "arm64-v8a"})
        for serial in self.phones:
            sim = os.path.join(self.adb, serial, "sim")
            simdevice.Device.from_profile(sim, PROFILE, props=props)
            devices[serial] = {"abi": "arm64-v8a", "run": True, "sim": sim}
        with open(os.path.join(self.adb, "devices.json"), "w") as f:
            json.dump(devices, f)

    def timed(self, commands):
        """Seconds from starting every command at once until the last ends."""
        self.fresh()
        start = time.monotonic()
        procs = [subprocess.Popen(c, env=self.env, cwd=self.root, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE) for c in commands]
        for p, c in zip(procs, commands):
            if p.wait() != 0:
                raise RuntimeError("%s failed: %s" % (" ".join(c), p.stderr.read().decode()))
            p.stderr.close()
        return self.checked(time.monotonic() - start)

    def checked(self, seconds):
        """The time of a run that started the tool once on every phone."""
        with open(os.path.join(self.adb, "calls.jsonl")) as f:
            started = sorted(c[1] for c in map(json.loads, f) if c[-1].endswith(" --execute"))
        if started != self.phones:
            raise RuntimeError("the tool was started on %s, not once on each of %s"
                               % (started, self.phones))
        return seconds

    def one_after_another(self):
        self.fresh()
        start = time.monotonic()
        for serial in self.phones:
            r = subprocess.run(self.base + ["-s", serial, self.gamelist], env=self.env,
                               cwd=self.root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0:
                raise RuntimeError("deploy -s %s failed: %s" % (serial, r.stderr.decode()))
        return self.checked(time.monotonic() - start)

    def measure(self, reps):
        """Seconds of each run: all at once, by hand in parallel, one after
        another, the three taken in turn so that each rep's share the load
        the computer had then."""
        many, by_hand, serial = [], [], []
        for n in range(reps):
            many.append(self.timed([self.base + [self.gamelist]]))
            by_hand.append(self.timed([self.base + ["-s", s, self.gamelist]
                                       for s in self.phones]))
            serial.append(self.one_after_another())
            sys.stderr.write("run %d of %d: %.2f s at once, %.2f s by hand, %.2f s one after "
                             "another\n" % (n + 1, reps, many[-1], by_hand[-1], serial[-1]))
        return many, by_hand, serial


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--phones", type=int, default=6)
    ap.add_argument("--delay", type=float, default=0.1,
                    help="seconds the stand-in adb waits before answering each call")
    ap.add_argument("--reps", type=int, default=5)
    opts = ap.parse_args()
    tool, devsim = hostbuild.host_build(lambda text: sys.stderr.write("bench: %s\n" % text),
                                        "the many phones benchmark")
    with tempfile.TemporaryDirectory(prefix="vqr_many_bench_") as root:
        runs = Lab(root, opts.phones, opts.delay, tool, devsim).measure(opts.reps)
    many, by_hand, serial = (statistics.median(r) for r in runs)
    print("%d phones, each adb call answered after %g s, median of %d:"
          % (opts.phones, opts.delay, opts.reps))
    print("  scripts/deploy serving them all at once  %6.2f s" % many)
    print("  %d single-phone deploys in parallel       %6.2f s" % (opts.phones, by_hand))
    print("  %d single-phone deploys one after another %6.2f s" % (opts.phones, serial))
    # The ratio of each rep's own runs, then their median: on a shared
    # computer the load moves between reps more than within one.
    for name, other in (("in parallel by hand (the floor)", runs[1]),
                        ("one after another", runs[2])):
        ratios = sorted(a / b for a, b in zip(runs[0], other))
        print("at once / %-32s %.3f (median of medians %.3f; reps %s)" % (
            name + ":", statistics.median(ratios),
            many / statistics.median(other), " ".join("%.2f" % r for r in ratios)))


if __name__ == "__main__":
    main()
