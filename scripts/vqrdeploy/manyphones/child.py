"""One phone's deploy among several: a process of its own, in a process
group of its own, its output kept in files until it ends (serving.py)."""

import os
import subprocess
import sys
import time

from vqrdeploy.manyphones import phonerecord


def child_words(argv, serial):
    """The words of the phone's own deploy: the command's, with -s SERIAL
    after the command's word; a serial that starts with - joined to the
    option, which would otherwise take it for one."""
    option = ["-s" + serial] if serial.startswith("-") else ["-s", serial]
    return argv[:1] + option + argv[1:]


class Child:
    """One phone's deploy, its output kept in files until it ends."""

    def __init__(self, phone, n, work, argv, env):
        self.phone = phone
        self.result = os.path.join(work, "%d.json" % n)
        self.out = self.err = None
        try:
            self.out = open(os.path.join(work, "%d.out" % n), "w+b")
            self.err = open(os.path.join(work, "%d.err" % n), "w+b")
            self.spawn(argv, env)
        except BaseException:
            for f in (self.out, self.err):
                if f is not None:
                    f.close()
            raise

    def spawn(self, argv, env):
        self.started = time.monotonic()
        self.stopped = False  # ended for being over --limit
        # Its own process group: a terminal's Ctrl-C reaches it only through
        # us, so exactly once; with no terminal input it never stops to read.
        # (The same session: a new one would also be a scheduling group of its
        # own, taking more than its share of a shared computer.)
        group = {"process_group": 0} if sys.version_info >= (3, 11) else \
            {"preexec_fn": os.setpgrp}
        self.proc = subprocess.Popen(
            [sys.executable, "-S", "-m", "vqrdeploy"] + child_words(argv, self.phone.serial),
            stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
            env=dict(env, **{phonerecord.VARIABLE: self.result}), **group)

    def signal(self, signum):
        try:
            os.killpg(self.proc.pid, signum)
        except (ProcessLookupError, PermissionError):
            pass

    def status(self):
        code = self.proc.returncode
        return 128 - code if code < 0 else code

    def output(self):
        for f in (self.out, self.err):
            f.seek(0)
        data = self.out.read(), self.err.read()
        self.out.close()
        self.err.close()
        return data
