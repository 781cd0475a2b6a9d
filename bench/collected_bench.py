"""Large collected files: how long --sim FILE takes to read and check one
(scripts/deploy's replayphone.load: the file's parts, then the simulated phone
they make), for files of N apps, each with a GPU statistics record and a
package line. A phone keeps at most 100 records and collect cuts long
dumps, so such files are edited or made by hand; reading them must still
take time in proportion to their size. Prints size, median and time per MiB.

    PYTHONPATH=.:scripts python3 bench/collected_bench.py [--apps N ...] [--reps R]"""

import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [ROOT, os.path.join(ROOT, "scripts")]
from sim.gpu_stats import gpu_record  # noqa: E402
from vqrdeploy.fieldkit import fileformat, replayphone  # noqa: E402

BASE = os.path.join(ROOT, "tests", "deploy", "phones", "android14-xiaomi.txt")


def make(path, apps):
    """A collected file of the kept Android 14 phone with apps records and
    packages in place of its own."""
    with open(BASE, "rb") as f:
        c = fileformat.read(f.read())
    parts = dict(c.parts)
    names = ["com.bench.game%d" % i for i in range(apps)]
    for label in parts:
        if label.startswith("dumpsys gpu"):
            parts[label] = fileformat.Part("".join(gpu_record(n, 1, 0, release=14)
                                                 for n in names), 0)
        elif label.startswith("pm list packages"):
            parts[label] = fileformat.Part("".join("package:%s\n" % n for n in names), 0)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(fileformat.write(c.taken, c.serial, parts))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--apps", type=int, nargs="+", default=[1000, 4000, 16000])
    ap.add_argument("--reps", type=int, default=5)
    opts = ap.parse_args()
    if opts.reps < 1 or min(opts.apps) < 0:
        ap.error("--reps takes 1 or more, --apps numbers of 0 or more")
    print("| apps | file | median s | s per MiB |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="vqr_bench_") as work:
        for apps in opts.apps:
            path = os.path.join(work, "%d.txt" % apps)
            make(path, apps)
            times = []
            for _ in range(opts.reps):
                start = time.perf_counter()
                replayphone.load(path)
                times.append(time.perf_counter() - start)
            mib = os.path.getsize(path) / float(1 << 20)
            median = statistics.median(times)
            print("| %d | %.1f MiB | %.3f | %.3f |" % (apps, mib, median, median / mib))


if __name__ == "__main__":
    main()
