"""One simulated phone as its adb daemon (sim/adbd.py) sees it: the folder
that holds it, what it is (phone.json, read afresh at each use so that a
test may change it between commands), its banner, its private root, the
environment its commands get, and the log of what it was asked.

phone.json: "sim" the simulated device's folder; "devsim" the stand-in
tools' program; "abi"; "run": true runs "tool" (the host build) when the
pushed build is started, else the start prints "output", leaves "log" as
the report and ends with "status"; "meet": other phones' folders whose tools
this one's waits for (phones served at once meet); "userland": a prepared
Android userland whose sh and toybox run the phone's command lines; the
faults sim/adbd.py names; "port" to listen on (default: any)."""

import json
import os
import tempfile
import threading
import time

from facts import releases
from sim import namespace, simdevice

ENTRY = "phone.json"
PHONE_PATHS = ("data/local/tmp", "sdcard")


def features(sdk, shell_v2=True):
    """The features a phone of that API level lists in its banner."""
    out = (["shell_v2"] if shell_v2 else []) + ["cmd", "stat_v2", "ls_v2", "fixed_push_mkdir"]
    if sdk >= 29:
        out += ["apex", "abb", "abb_exec"]
    out += ["fixed_push_symlink_timestamp", "remount_shell"]
    if sdk >= 30:
        out += ["track_app", "sendrecv_v2", "sendrecv_v2_brotli", "sendrecv_v2_lz4",
                "sendrecv_v2_zstd", "sendrecv_v2_dry_run_send"]
    return out


def write_entry(folder, entry):
    """Lays out the phone's folder, or changes what it is; whole at once,
    through a file of this writer's own (the deploys that serve several
    phones at once each write the same phone's entry)."""
    os.makedirs(os.path.join(folder, "fs"), exist_ok=True)
    fd, new = tempfile.mkstemp(prefix=ENTRY + ".", dir=folder)
    try:
        os.fchmod(fd, 0o644)  # as open() makes it: others may read what the phone is
        with os.fdopen(fd, "w") as f:
            json.dump(entry, f, indent=1)
        os.replace(new, os.path.join(folder, ENTRY))
    except BaseException:
        if os.path.exists(new):
            os.remove(new)
        raise


class Phone:
    def __init__(self, folder):
        self.folder = folder
        self.fs = os.path.join(folder, "fs")
        self.log_lock = threading.Lock()
        self.last_used = time.monotonic()

    def entry(self):
        with open(os.path.join(self.folder, ENTRY)) as f:
            return json.load(f)

    def device(self):
        return simdevice.Device.open(self.entry()["sim"])

    def prop(self, name, default=""):
        try:
            with open(os.path.join(self.device().state, "props", name)) as f:
                return f.read().strip() or default
        except OSError:
            return default

    def sdk(self):
        # A preview build (a code word) is the newest.
        return releases.api_of(self.prop("ro.build.version.sdk"),
                               self.prop("ro.build.version.release", "9")) or 36

    def banner(self):
        entry = self.entry()
        words = ["%s=%s" % (name, self.prop(name, default)) for name, default in (
            ("ro.product.name", "sim"), ("ro.product.model", "Simulated phone"),
            ("ro.product.device", "sim"))]
        shell_v2 = entry.get("shell_v2", True)
        return ("device::%s;features=%s" % (";".join(words), ",".join(
            features(self.sdk(), shell_v2)))).encode()

    def touch(self):
        self.last_used = time.monotonic()

    def lost(self):
        return os.path.exists(os.path.join(self.folder, "lost"))

    def lose(self):
        open(os.path.join(self.folder, "lost"), "w").close()

    def log(self, verb, arg):
        """Appends what the phone was asked to its calls.jsonl."""
        self.touch()
        with self.log_lock, open(os.path.join(self.folder, "calls.jsonl"), "a") as f:
            f.write(json.dumps([verb, arg, time.time()]) + "\n")

    def enter(self, work):
        """In the phone's own mount namespace: a private root in which the
        phone's folders are /data/local/tmp and /sdcard (and a userland,
        when given, /system), set up once for every command after."""
        for d in PHONE_PATHS:
            os.makedirs(os.path.join(self.fs, d), exist_ok=True)
        userland = self.entry().get("userland") or ""
        namespace.private_root(work, more=namespace.USERLAND_DIRS if userland else ())
        for d in PHONE_PATHS:
            namespace.bind(os.path.join(self.fs, d), "/" + d)
        for d in namespace.USERLAND_DIRS if userland else ():
            if os.path.isdir(os.path.join(userland, d)):
                namespace.bind(os.path.join(userland, d), "/" + d)
        os.chdir("/")

    def shell_argv(self, line):
        """The phone's shell for a command line; an empty line: interactive."""
        sh = "/system/bin/sh" if self.entry().get("userland") else "/bin/sh"
        return [sh] if not line else [sh, "-c", line]

    def env(self):
        entry = self.entry()
        tools = self.device().tool_dir(entry["devsim"])
        rest = "/system/bin:/system/xbin" if entry.get("userland") else "/usr/bin:/bin"
        env = {"PATH": tools + ":" + rest, "VQR_SIM_DIR": self.device().state, "LANG": "C",
               "HOME": "/", "TZ": "UTC", "TMPDIR": "/data/local/tmp"}
        return dict(namespace.EMULATOR_ENV, **env) if entry.get("userland") else env
