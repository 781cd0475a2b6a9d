"""Many phones benchmark: scripts/deploy serving 6 simulated phones at once,
against 6 single-phone deploys started in parallel by hand (the floor: the
phones' own work shares this computer's cores) and against the same 6 one
after another. The phones are simulated adb daemons reached by the real adb
through one private adb server; each phone answers each command after a
fixed delay, as a USB round trip does, and is made afresh for each run.
Prints the medians and both ratios."""

import argparse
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
from sim import adbserver, hostbuild, lab, profile, simdevice  # noqa: E402

PROFILE = "android14"


class Lab:
    """Phones behind one private adb server, made afresh before each run."""

    def __init__(self, root, phones, delay, tool, devsim):
        self.root, self.names = root, ["P%d" % (i + 1) for i in range(phones)]
        self.delay, self.tool, self.devsim = delay, tool, devsim
        self.adb = os.path.join(root, "phones")
        builds = os.path.join(root, "builds")
        os.makedirs(builds)
        os.symlink(tool, os.path.join(builds, "velquor64"))
        self.gamelist = os.path.join(root, "games.txt")
        with open(self.gamelist, "w") as f:
            f.write(profile.gamelist(profile.load(PROFILE)))
        self.server = adbserver.Server.start()
        self.env = dict(os.environ, VQR_BINARY=tool, VQR_DEVSIM=devsim,
                        VELQUOR_BACKUP_DIR=os.path.join(root, "backups"), **self.server.env())
        self.env.pop("ANDROID_SERIAL", None)
        self.base = ["sh", DEPLOY, "run", "-d", builds]
        self.running, self.phones, self.ports = None, [], {}
        self.fresh()

    def close(self):
        self.put_away()
        self.server.stop()

    def put_away(self):
        for serial in self.phones:
            self.server.disconnect(serial)
        if self.running:
            self.running.stop()

    def fresh(self):
        self.put_away()
        shutil.rmtree(self.adb, ignore_errors=True)
        props = dict(profile.load(PROFILE).get("props", {}), **{"ro.product.cpu.abi": "arm64-v8a"})
        folders = [os.path.join(self.adb, n) for n in self.names]
        for folder in folders:
            sim = os.path.join(folder, "sim")
            simdevice.Device.from_profile(sim, PROFILE, props=props)
            lab.write_entry(folder, {"abi": "arm64-v8a", "run": True, "sim": sim,
                                     "tool": self.tool, "devsim": self.devsim,
                                     "delay": self.delay, "port": self.ports.get(folder, 0)})
        self.running = lab.start(folders)
        # The same serials each run: the commands are made before it.
        self.phones = [self.running.serials[f] for f in folders]
        self.ports = {f: int(self.running.serials[f].rsplit(":", 1)[1]) for f in folders}
        for serial in self.phones:
            self.server.connect(serial)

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
        started = [len([c for c in lab.calls(os.path.join(self.adb, n))
                        if c[1].endswith(" --execute")]) for n in self.names]
        if started != [1] * len(self.names):
            raise RuntimeError("the tool was started %s times on %s, not once on each"
                               % (started, self.names))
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
                    help="seconds each phone waits before answering each command")
    ap.add_argument("--reps", type=int, default=5)
    opts = ap.parse_args()
    tool, devsim = hostbuild.host_build(lambda text: sys.stderr.write("bench: %s\n" % text),
                                        "the many phones benchmark")
    with tempfile.TemporaryDirectory(prefix="vqr_many_bench_") as root:
        phones = Lab(root, opts.phones, opts.delay, tool, devsim)
        try:
            runs = phones.measure(opts.reps)
        finally:
            phones.close()
    many, by_hand, serial = (statistics.median(r) for r in runs)
    print("%d phones, each command answered after %g s, median of %d:"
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
