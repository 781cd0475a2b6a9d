"""Simulated phones as the real adb reaches them: each phone's adb daemon
(sim/adbd.py) started, and connected to an adb server, as a device lab's
phones are reached over the network.

    phones = lab.start([folder, ...])       # {folder: "127.0.0.1:PORT"}, daemons running
    server = adbserver.Server.start()
    server.connect(phones[folder])

A set of phones is one process (with a child per phone); stop() ends it."""

import json
import os
import signal
import subprocess
import sys

from sim import adbphone, adbserver

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Failed(Exception):
    pass


class Phones:
    """A running set of phones: its process and each phone's serial."""

    def __init__(self, proc, serials):
        self.proc, self.serials = proc, serials

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


def start(folders, idle=0, detach=False, log=None):
    """Starts the phones laid out in folders (adbphone.write_entry) in one
    process; a Phones whose serials map each folder to HOST:PORT."""
    from sim import namespace
    env = dict(os.environ, PYTHONPATH=HERE + (":" + os.environ["PYTHONPATH"]
                                               if os.environ.get("PYTHONPATH") else ""))
    cmd = namespace.unshare_cmd() + [sys.executable, "-B", "-S", "-m", "sim.adbd"]
    if idle:
        cmd += ["--idle", str(idle)]
    proc = subprocess.Popen(cmd + [os.path.abspath(f) for f in folders], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=log if log is not None else None, start_new_session=True,
                            close_fds=True)
    line = proc.stdout.readline()
    proc.stdout.close()
    try:
        ports = json.loads(line)
    except ValueError:
        proc.kill()
        proc.wait()
        raise Failed("the simulated phones did not start (sim/adbd.py, above)")
    return Phones(proc, {f: "%s:%d" % (adbserver.HOST, ports[os.path.abspath(f)])
                         for f in folders})


def calls(folder):
    """What the phone in folder was asked, in order: [verb, argument, time]."""
    path = os.path.join(folder, "calls.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f]


write_entry = adbphone.write_entry
