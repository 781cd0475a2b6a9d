"""Sets of simulated phones started on request from one process that has
loaded the phone daemon (sim/adbd.py) once: each set is a fork of it, in a
process group of its own, as `python3 -m sim.adbd PHONE_DIR...` would be,
without a new interpreter and its imports for every set.

    python3 -m sim.spawner

reads a line of JSON for each set, {"folders": [PHONE_DIR, ...], "idle": S},
and answers a line for each: {"pid": PID, "ports": {PHONE_DIR: port}} once
every phone listens, or {"error": "..."}. It ends at the end of its input;
the sets it started run on until they are killed (a set's pid is its
group's) or end once idle."""

import json
import os
import signal
import sys

from sim import adbd


def start_set(folders, idle):
    """Forks the set; (pid, ports), ports None where it did not start."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(r)
            os.setsid()
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            devnull = os.open(os.devnull, os.O_RDWR)
            os.dup2(devnull, 0)
            os.dup2(devnull, 1)
            os.close(devnull)

            def report(ports):
                os.write(w, json.dumps(ports).encode() + b"\n")
                os.close(w)
            adbd.serve_set([os.path.abspath(f) for f in folders], idle, report)
            code = 0
        except SystemExit as e:
            if isinstance(e.code, str):
                sys.stderr.write(e.code + "\n")
        except BaseException as e:  # noqa: B902 -- a child must never return to the caller
            sys.stderr.write("sim/spawner: %s\n" % e)
        os._exit(code)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        line = f.readline()
    return pid, (json.loads(line) if line else None)


def answer(line):
    """The answer to one line of the input."""
    try:
        ask = json.loads(line)
        folders, idle = ask["folders"], float(ask.get("idle", 0))
        if not (isinstance(folders, list) and all(isinstance(f, str) for f in folders)):
            raise TypeError
    except (ValueError, TypeError, KeyError):
        return {"error": "not a request: %r; each line is {\"folders\": [PHONE_DIR, ...], "
                         "\"idle\": SECONDS}" % line.strip()[:200]}
    pid, ports = start_set(folders, idle)
    if ports is None:
        return {"error": "the simulated phones did not start (sim/adbd.py, above)"}
    return {"pid": pid, "ports": ports}


def main(argv):
    if argv:
        sys.stderr.write("usage: python3 -m sim.spawner (requests on standard input, a line "
                         "of JSON each: {\"folders\": [PHONE_DIR, ...], \"idle\": SECONDS})\n")
        return 2
    # The sets are reaped as they end: none is waited for here.
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    for line in sys.stdin:
        sys.stdout.write(json.dumps(answer(line)) + "\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
