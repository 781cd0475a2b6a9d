"""Whole-run benchmark on the simulated device: the tool against its floor
(the same command lines, in the same order, started with popen and drained
without parsing), with the tool's own CPU time, instruction count, peak heap
and peak RSS, and a scaling table over dump size and game count."""

import argparse
import os
import re
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
from sim import gpu_stats, make_default_dump, profile as profiles, render_dumps, runner  # noqa: F401
from sim import simdevice

RELEASE = 16
PROPS = {"ro.build.version.release": str(RELEASE), "ro.gfx.driver.0": "com.example.gamedriver",
         "ro.hardware.egl": "mali"}


def games(n):
    return ["com.bench.game%02d" % i for i in range(n)]


def game_apps(names):
    """A quarter each on ANGLE, GLES, Vulkan, and never seen (no record)."""
    return [gpu_stats.App(pkg, angle=1 if i % 4 == 0 else 0, vulkan=1 if i % 4 == 2 else 0,
                          extensions=100)
            for i, pkg in enumerate(names) if i % 4 != 3]


def make_dump(size, names):
    """Filler app records first and the games' records late, about size bytes
    (far more records than a phone keeps); size None gives the default
    device's dump with the games started last, at most 100 app records."""
    if size is None:
        return gpu_stats.gpu_dump(RELEASE, make_default_dump.default_apps() + game_apps(names),
                                  driver0=PROPS["ro.gfx.driver.0"],
                                  drivers=["system", make_default_dump.GAME_DRIVER], ui_vulkan=True)
    tail = "".join(gpu_stats.app_record(RELEASE, app) for app in game_apps(names))
    head = [gpu_stats.driver_record()]
    total, i = len(head[0]) + len(tail), 0
    while True:
        rec = gpu_stats.gpu_record("com.filler.app%d" % i, 0, i % 3 == 0, release=RELEASE,
                                   extensions=40 + (i * 37) % 60)
        if total + len(rec) > size:
            break
        head.append(rec)
        total += len(rec)
        i += 1
    return "".join(head) + tail


class Bench:
    def __init__(self, build, root):
        self.build = build = os.path.abspath(build)
        self.root = root
        self.tool = os.path.join(build, "velquor")
        self.devsim = os.path.join(build, "devsim")
        self.floor = os.path.join(build, "bench", "floor")
        self.timed = os.path.join(build, "bench", "timed")
        self.shim = os.path.join(build, "bench", "popen_log.so")
        self.n = 0

    def device(self, dump):
        self.n += 1
        d = os.path.join(self.root, "d%d" % self.n)
        os.makedirs(d)
        gfxinfo = render_dumps.gfxinfo_text("Pipeline=Skia (Vulkan)", RELEASE)
        return simdevice.Device(d, simdevice.Phone(props=PROPS, gpu=dump, gfxinfo=gfxinfo))

    def run(self, dump, names, binary=None, args=("--execute",), **kw):
        r = runner.run(binary or self.tool, self.device(dump), self.devsim,
                          gamelist="\n".join(names) + "\n", args=args, **kw)
        if r.status != 0:
            raise RuntimeError("run failed: %s %s" % (r.status, r.stderr))
        return r

    def out(self, name):
        return os.path.join(self.root, "%s.%d" % (name, self.n + 1))

    def commands(self, dump, names):
        """The tool's command lines and its own CPU time and peak RSS."""
        prefix = self.out("shim")
        self.run(dump, names, extra_env={"VQR_PRELOAD": self.shim, "VQR_SHIM_OUT": prefix})
        with open(prefix + ".rusage") as f:
            utime, stime, maxrss = (int(x) for x in f.read().split())
        return prefix + ".cmds", (utime + stime) / 1e6, maxrss

    def wall(self, dump, names, cmds, reps):
        """Median wall times of the tool and of the floor, runs interleaved."""
        tool, floor = [], []
        for _ in range(reps):
            for binary, args, times in ((None, ("--execute",), tool),
                                        (self.floor, (cmds,), floor)):
                out = self.out("wall")
                self.run(dump, names, binary=binary, args=args, wrapper=[self.timed, out])
                with open(out) as f:
                    times.append(int(f.read()) / 1e9)
        return statistics.median(tool), statistics.median(floor)

    def instructions(self, dump, names):
        out = self.out("callgrind")
        self.run(dump, names, wrapper=["valgrind", "--tool=callgrind", "--quiet",
                                       "--callgrind-out-file=" + out])
        with open(out) as f:
            m = re.search(r"^summary: (\d+)", f.read(), re.M)
        return int(m.group(1))

    def peak_heap(self, dump, names):
        out = self.out("massif")
        self.run(dump, names, wrapper=["valgrind", "--tool=massif", "--quiet",
                                       "--massif-out-file=" + out])
        peak = 0
        with open(out) as f:
            heap = extra = 0
            for line in f:
                if line.startswith("mem_heap_B="):
                    heap = int(line.split("=")[1])
                elif line.startswith("mem_heap_extra_B="):
                    extra = int(line.split("=")[1])
                    peak = max(peak, heap + extra)
        return peak


def count_lookups(cmds_file):
    with open(cmds_file, "rb") as f:
        return f.read().split(b"\0").count(b"dumpsys gpu 2>/dev/null")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    ap.add_argument("--reps", type=int, help="timed runs of tool and floor each (default 9)")
    ap.add_argument("--quick", action="store_true", help="a short smoke run")
    a = ap.parse_args()
    if a.reps is None:
        a.reps = 1 if a.quick else 9

    with tempfile.TemporaryDirectory(prefix="vqr_bench_") as root:
        b = Bench(a.build, root)
        names = games(64)
        print("Whole run, 64 games (a quarter each on ANGLE, GLES, Vulkan, unseen), "
              "median of %d interleaved runs each" % a.reps)
        print("%-22s %8s %9s %9s %6s %9s %12s %10s %9s %9s" % (
            "dump", "lookups", "tool s", "floor s", "ratio", "own CPU s", "instructions",
            "instr/B", "heap KiB", "RSS KiB"))
        for label, size in (("realistic (<=100 rec)", None), ("just under 1 MiB", 1040000)):
            dump = make_dump(size, names)
            cmds, cpu, rss = b.commands(dump, names)
            lookups = count_lookups(cmds)
            tool_s, floor_s = b.wall(dump, names, cmds, a.reps)
            instr = b.instructions(dump, names)
            heap = b.peak_heap(dump, names)
            print("%-22s %8d %9.3f %9.3f %6.3f %9.3f %12d %10.2f %9.1f %9d" % (
                "%s %dK" % (label, len(dump) // 1024), lookups, tool_s, floor_s,
                tool_s / floor_s, cpu, instr, instr / (lookups * len(dump)), heap / 1024, rss))

        if a.quick:
            return 0
        print("\nScaling: the tool's own instructions (callgrind), per lookup and per dump byte")
        print("%8s %6s %8s %14s %12s %10s" % ("dump KiB", "games", "lookups", "instructions",
                                                "per lookup", "per byte"))
        rows = [(s, 64) for s in (64 << 10, 128 << 10, 256 << 10, 512 << 10, 1040000)]
        rows += [(1040000, g) for g in (1, 8, 16, 32)]
        for size, g in rows:
            names = games(g)
            dump = make_dump(size, names)
            cmds, _cpu, _rss = b.commands(dump, names)
            lookups = count_lookups(cmds)
            instr = b.instructions(dump, names)
            print("%8d %6d %8d %14d %12d %10.2f" % (len(dump) // 1024, g, lookups, instr,
                                                    instr // lookups, instr / (lookups * len(dump))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
