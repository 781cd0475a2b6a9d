"""Stand-in for adb with phones that exist only as folders under
FAKE_ADB_DIR: the deploy tests' phones, and the simulated phones of
`scripts/deploy --sim`. devices.json names each one with its ABI, its state
("device" unless said), the simulated device (sim/simdevice.py) laid out in
"sim" that answers its shell commands, and what starting the tool does:
"run": true runs the host build (FAKE_ADB_TOOL) on that same simulated device,
otherwise it prints "output", leaves "log" as the report and ends with
"status"; "lost_on": TEXT loses the phone (unplugged) when a shell line holding
TEXT runs; "meet": [serials] has the tool wait until theirs start too.
sim/adbhost.py takes the server options and lists the phones.
Each phone's files live in FAKE_ADB_DIR/<serial>/fs. Every call is
appended to FAKE_ADB_DIR/calls.jsonl.

As adb does, "shell" and "exec-out" join their words with spaces and hand the
line to the phone's shell: /bin/sh here, with the simulated device's tools
(FAKE_ADB_DEVSIM) first on PATH. "shell" keeps standard error apart and passes the
exit status on, as the shell protocol does (with "pty": true both streams
come through a terminal, lines ending CR LF); "exec-out" sends both streams
down one raw pipe and ends with status 0. The shell's commands see the
phone's own /data/local/tmp and /sdcard in their place (in a mount namespace
of their own, in a private root, so that the host needs neither folder and
any user who may run the demo may run them), and a pushed build for a machine the phone is not is refused
as Android's shell refuses it. Without -s, ANDROID_SERIAL names the phone, and
get-state answers, as with adb. sim/adb starts main()."""

import json
import os
import re
import shutil
import subprocess
import sys

from sim import adbhost, namespace, simdevice

NEEDS = ("sim/adb: FAKE_ADB_DIR names no folder of simulated phones; it is the stand-in adb "
         "that scripts/deploy --sim and the deploy tests start, not a program to start by hand "
         "(scripts/deploy --sim PROFILE ... uses it)")

# The phone's own files take the place of /data/local/tmp and /sdcard, in a
# mount namespace of the command's own, so that a command naming them (ls,
# rm) reaches the phone's and never the host's. $0 is the phone's folder, $1
# the command line, $2 a prepared Android userland or empty.
PHONE_PATHS = ("data/local/tmp", "sdcard")
MOUNT_PHONE = ('for d in %s; do mount --bind "$0/$d" "/$d" || exit 125; done; sh=/bin/sh; '
               'if [ -n "$2" ]; then line=$1; (set -- "$2"; %s) || exit 125; set -- "$line"; '
               'sh=/system/bin/sh; PATH="${PATH%%%%:*}:/system/bin:/system/xbin"; fi; '
               'cd "$0" && exec $sh -c "$1"' % (" ".join(PHONE_PATHS), namespace.MOUNT_USERLAND))


class Phone:
    """One phone of devices.json: its entry and its files."""

    def __init__(self, root, serial, entry):
        self.root, self.serial, self.entry = root, serial, entry
        self.fs = os.path.join(root, serial, "fs")

    def local(self, remote):
        return os.path.join(self.fs, remote.lstrip("/"))

    def shell(self, line, merged):
        """The line run by the phone's shell: (stdout, stderr, status)."""
        sim = simdevice.Device.open(self.entry["sim"])
        tools = sim.tool_dir(os.environ["FAKE_ADB_DEVSIM"])
        # VQR_PHONE_USERLAND: a prepared Android userland (sim/android.py)
        # whose sh and toybox run the phone's command lines, under qemu-user,
        # in place of the host's; the tool itself still starts as the host build.
        userland = os.environ.get("VQR_PHONE_USERLAND", "")
        env = {"PATH": tools + ":/usr/bin:/bin", "VQR_SIM_DIR": sim.state, "LANG": "C"}
        for d in PHONE_PATHS:
            os.makedirs(os.path.join(self.fs, d), exist_ok=True)
        # A private root holds the folders mounted over, so that a user who is
        # not root needs none of them on the host.
        r = namespace.run_private(["/bin/sh", "-c", MOUNT_PHONE, self.fs, line, userland],
                                  more=namespace.USERLAND_DIRS if userland else (),
                                  env=env, cwd=self.fs, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT if merged else subprocess.PIPE)
        return r.stdout, r.stderr or b"", r.returncode

    def start_tool(self, program):
        """The tool started as a phone starts it: (stdout, stderr, status)."""
        # Only here: every other call of the stand-in starts faster without them.
        from sim import replay, runner
        dev = self.entry
        binary = self.local(program)
        if os.path.isdir(binary):
            return b"", b"/system/bin/sh: %s: can't execute: Is a directory\n" % program.encode(), 126
        if not os.access(binary, os.X_OK):
            denied = b"/system/bin/sh: %s: can't execute: Permission denied\n" % program.encode()
            return denied, b"", 126
        runs = {"arm64-v8a": (183, 40)}.get(dev["abi"], (40,))
        if dev.get("run"):
            # A "run" phone takes the host build for its own.
            runs = (runner.elf_header(os.environ["FAKE_ADB_TOOL"])[1],)
        header = runner.elf_header(binary)
        # A build for another machine: the kernel will not start it, and
        # Android's shell names what it found instead.
        if header and header[1] not in runs:
            return b"", b"/system/bin/sh: %s: not executable: %d-bit ELF file\n" % (
                program.encode(), 32 * header[0]), 126
        if not dev.get("run"):
            log = dev.get("log")
            if "meet" in dev:
                met = adbhost.meet(self.root, self.serial, dev["meet"])
                dev["output"] = dev.get("output", "") + ("met the others\n" if met else "alone\n")
        else:
            # The tool sees what the phone has at the list's path, a link or a
            # folder included; it runs in a private root, as the shell's
            # commands do.
            try:
                r = replay.run(dev["sim"], simdevice.form_at(self.local(simdevice.GAME_LIST)),
                               os.environ["FAKE_ADB_TOOL"], os.environ["FAKE_ADB_DEVSIM"])
            except replay.Failed as e:
                return b"", b"sim/adb: %s\n" % str(e).encode(), 255
            dev.update(output=r["console"], status=r["status"])
            log = r["log"]
        if log is not None:
            os.makedirs(self.local("/sdcard"), exist_ok=True)
            with open(self.local(simdevice.REPORT_LOG), "w") as f:
                f.write(log)
        return dev.get("output", "").encode(), b"", dev.get("status", 0)

    def push(self, src, remote):
        os.makedirs(os.path.dirname(self.local(remote)), exist_ok=True)
        if os.path.islink(self.local(remote)):
            # adbd replaces a link at the path by the file, as it does a file.
            os.remove(self.local(remote))
        # As adbd: a folder at the path takes the file inside it.
        local = self.local(remote)
        if os.path.isdir(local) and not os.path.islink(local):
            local = os.path.join(local, os.path.basename(src))
        shutil.copyfile(src, local)
        print("%s: 1 file pushed." % src)
        return 0

    def pull(self, remote, dest):
        if not os.path.isfile(self.local(remote)):
            sys.stderr.write("adb: error: failed to stat remote object '%s': "
                             "No such file or directory\n" % remote)
            return 1
        shutil.copyfile(self.local(remote), dest)
        return 0

    def run_line(self, verb, words):
        """adb shell or exec-out: the line run, its output passed on as adb
        passes it; adb's exit status."""
        os.makedirs(self.fs, exist_ok=True)
        line = " ".join(words)
        if self.entry.get("lost_on") and self.entry["lost_on"] in line:
            # Unplugged while the line runs: adb loses the phone mid-call.
            adbhost.lose(self.root, self.serial)
            sys.stderr.write("error: closed\n")
            return 1
        pty = self.entry.get("pty")
        merged = verb == "exec-out" or pty
        tool = re.fullmatch(r"(/data/local/tmp/\S+) --execute", line)
        if tool:
            stdout, stderr, status = self.start_tool(tool.group(1))
        elif line.startswith("chmod 755 /data/local/tmp/"):
            os.chmod(self.local(line.split()[2]), 0o755)
            stdout, stderr, status = b"", b"", 0
        else:
            stdout, stderr, status = self.shell(line, merged)
        if verb == "exec-out":
            stdout, stderr, status = stdout + stderr, b"", 0
        elif pty:
            stdout, stderr = (stdout + stderr).replace(b"\n", b"\r\n"), b""
        sys.stdout.buffer.write(stdout)
        sys.stdout.flush()
        sys.stderr.buffer.write(stderr)
        return status


def target(devices, args):
    """The serial a command is for and the rest of its words; None and a
    status when adb would refuse it."""
    if len(args) >= 2 and args[0] == "-s":
        return args[1], args[2:]
    if os.environ.get("ANDROID_SERIAL"):
        return os.environ["ANDROID_SERIAL"], args
    if len(devices) == 1:
        return next(iter(devices)), args
    sys.stderr.write("adb: more than one device/emulator\n")
    return None, args


def get_state(devices, serial):
    """As adb: the state of a phone that answers, else why it does not."""
    state = devices[serial].get("state", "device") if serial in devices else None
    if state == "device":
        print(state)
        return 0
    sys.stderr.write("error: device %s\n" % ("'%s' not found" % serial if state is None else
                                             "unauthorized." if state == "unauthorized" else
                                             state))
    return 1


def main(argv):
    root = os.environ.get("FAKE_ADB_DIR", "")
    if not root or not os.path.isfile(os.path.join(root, "devices.json")):
        sys.stderr.write(NEEDS + "\n")
        return 1
    with open(os.path.join(root, "devices.json")) as f:
        devices = json.load(f)
    with open(os.path.join(root, "calls.jsonl"), "a") as f:
        f.write(json.dumps(argv) + "\n")
    argv = adbhost.reach(root, argv)
    if argv is None:
        return 1
    devices = {s: d for s, d in devices.items() if not adbhost.lost(root, s)}
    if argv in (["devices"], ["devices", "-l"]):
        return adbhost.listing(devices, argv == ["devices", "-l"])
    serial, args = target(devices, argv)
    if serial is None:
        return 1
    if args == ["get-state"]:
        return get_state(devices, serial)
    if serial not in devices or devices[serial].get("state", "device") != "device":
        sys.stderr.write("adb: device '%s' not found\n" % serial)
        return 1
    phone = Phone(root, serial, devices[serial])
    if args[:1] == ["push"]:
        return phone.push(args[1], args[2])
    if args[:1] == ["pull"]:
        return phone.pull(args[1], args[2])
    if args[:1] in (["shell"], ["exec-out"]):
        return phone.run_line(args[0], args[1:])
    sys.stderr.write("fake adb: unexpected command %r\n" % args)
    return 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        # As adb: a Ctrl-C ends it quietly.
        sys.exit(130)
