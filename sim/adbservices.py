"""The services a simulated phone's adb daemon opens for the host: the shell
(v2, with its packets and exit status; v1 and exec, one raw stream of
standard output and error and no status) and the start of the pushed tool,
which a phone that "run"s starts as the host build. Sync lives in
sim/adbsync.py."""

import os
import re
import signal
import subprocess
import threading
import time

from facts import paths
from sim import adbsync, adbwire, runner

TOOL_LINE = re.compile(r"(/data/local/tmp/\S+) --execute")


def handler(phone, service):
    """The function that serves the service, or None to refuse it."""
    if service == "sync:":
        return lambda stream, conn: adbsync.serve(phone, stream)
    head, sep, line = service.partition(":")
    if not sep:
        return None
    words = head.split(",")
    if words[0] == "shell" and "v2" in words[1:]:
        if not phone.entry().get("shell_v2", True):
            return None
        pty = "pty" in words or (not line and "raw" not in words)
        return lambda stream, conn: command(phone, stream, conn, "shell", line, True, pty)
    if words[0] in ("shell", "exec") and len(words) == 1:
        verb = "exec-out" if words[0] == "exec" else "shell"
        return lambda stream, conn: command(phone, stream, conn, verb, line, False, False)
    return None


def logged(service):
    """(verb, command line) of a shell or exec service, as the log has it."""
    head, _, line = service.partition(":")
    return ("exec-out" if head == "exec" else "shell"), line


def exit_status(code):
    return 128 - code if code < 0 else code & 0xff


class Output:
    """Writes what a command prints to the stream: as shell packets, or raw."""

    def __init__(self, stream, v2):
        self.stream, self.v2 = stream, v2
        self.lock = threading.Lock()

    def send(self, kind, data):
        if not data:
            return
        with self.lock:
            self.stream.write(adbwire.packet(kind, data) if self.v2 else data)

    def end(self, status):
        if self.v2:
            with self.lock:
                self.stream.write(adbwire.packet(adbwire.EXIT, bytes([status])))


def command(phone, stream, conn, verb, line, v2, pty):
    """One command line, run by the phone's shell, or the tool started."""
    phone.log(verb, line)
    entry = phone.entry()
    out = Output(stream, v2)
    if entry.get("lost_mid") and entry["lost_mid"] in line:
        # Unplugged once the line has started: the connection goes, with no
        # word and no exit status (adb's shell then ends with status 0).
        phone.lose()
        conn.drop()
        return
    tool = TOOL_LINE.fullmatch(line)
    if tool:
        started = start_tool(phone, entry, tool.group(1))
        if not isinstance(started, list):
            stdout, stderr, status = started
            out.send(adbwire.STDOUT, stdout)
            out.send(adbwire.STDERR if v2 else adbwire.STDOUT, stderr)
            out.end(status)
            return
        argv = started
    else:
        argv = phone.shell_argv(line)
    run(phone, stream, out, argv, v2, pty)


def start_tool(phone, entry, program):
    """The argument list that starts the tool, or what the start printed
    and its status where the shell refused it or the phone answers alone."""
    if os.path.isdir(program):
        return b"", b"/system/bin/sh: %s: can't execute: Is a directory\n" % program.encode(), 126
    if not os.access(program, os.X_OK):
        return b"", b"/system/bin/sh: %s: can't execute: Permission denied\n" % \
            program.encode(), 126
    runs = {"arm64-v8a": (183, 40)}.get(entry.get("abi"), (40,))
    if entry.get("run"):
        # A phone that "run"s takes the host build for its own.
        runs = (runner.elf_header(entry["tool"])[1],)
    header = runner.elf_header(program)
    if header and header[1] not in runs:
        # A build for another machine: the kernel will not start it, and
        # Android's shell names what it found instead.
        return b"", b"/system/bin/sh: %s: not executable: %d-bit ELF file\n" % (
            program.encode(), 32 * header[0]), 126
    if entry.get("run"):
        return [entry["tool"], "--execute"]
    if entry.get("runs_until"):
        run_until(phone, os.path.basename(program), entry["runs_until"])
    output = entry.get("output", "")
    if "meet" in entry:
        output += "met the others\n" if meet(phone, entry["meet"]) else "alone\n"
    if entry.get("log") is not None:
        with open(paths.REPORT_LOG, "w") as f:
            f.write(entry["log"])
    # What the run leaves of the device's state files (a listing that now
    # fails, say).
    for name, text in entry.get("leaves", {}).items():
        with open(os.path.join(phone.device().state, name), "w") as f:
            f.write(text)
    return output.encode(), b"", entry.get("status", 0)


def run_until(phone, name, until):
    """A canned tool that goes on until the file until appears in the
    phone's folder, whatever becomes of the host's connection; pidof NAME
    shows it meanwhile."""
    pids = os.path.join(phone.device().state, "pids")
    os.makedirs(pids, exist_ok=True)
    with open(os.path.join(pids, name), "w") as f:
        f.write("%d" % os.getpid())
    while not os.path.exists(os.path.join(phone.folder, until)):
        time.sleep(0.05)  # a stand-in tool's own pace, not a wait for a state
    os.remove(os.path.join(pids, name))


def meet(phone, others, limit=120):
    """Marks the phone's tool started and waits, up to limit seconds, for
    the others' to start too: whether they all did (phones served at once
    meet; served one after another, the first waits alone)."""
    open(os.path.join(phone.folder, "started"), "w").close()
    deadline = time.monotonic() + limit
    while not all(os.path.exists(os.path.join(o, "started")) for o in others):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def run(phone, stream, out, argv, v2, pty):
    """Runs argv on the phone; its output to the host as it comes, its
    input from the host, a hang-up when the host goes away."""
    env = phone.env()
    if pty:
        master, slave = os.openpty()
        proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                start_new_session=True, executable=argv[0])
        os.close(slave)
        pipes = [(master, adbwire.STDOUT)]
        stdin = master
    else:
        # Without the shell protocol nothing can say where the input ends.
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE if v2 else subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE if v2 else subprocess.STDOUT, env=env,
                                start_new_session=True, executable=argv[0])
        pipes = [(proc.stdout.fileno(), adbwire.STDOUT)]
        if v2:
            pipes.append((proc.stderr.fileno(), adbwire.STDERR))
        stdin = proc.stdin.fileno() if v2 else None
    pumps = [threading.Thread(target=pump, args=(fd, kind, out), daemon=True)
             for fd, kind in pipes]
    for t in pumps:
        t.start()
    threading.Thread(target=feed, args=(stream, proc, stdin, v2), daemon=True).start()
    for t in pumps:
        t.join()
    status = exit_status(proc.wait())
    if pty:
        os.close(master)
    else:
        for f in (proc.stdout, proc.stderr):
            if f:
                f.close()
    out.end(status)


def pump(fd, kind, out):
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            return  # a terminal whose last holder closed it
        if not data:
            return
        out.send(kind, data)


def feed(stream, proc, stdin, v2):
    """The host's input to the command; when the host closes the stream
    while the command runs, the command is hung up on, as adbd does."""
    buffer = b""
    while True:
        data = stream.read()
        if not data:
            break
        if not v2:
            if stdin is not None:
                write_quietly(stdin, data)
            continue
        packets, buffer = adbwire.split_packets(buffer + data)
        for kind, body in packets:
            if kind == adbwire.STDIN:
                write_quietly(stdin, body)
            elif kind == adbwire.CLOSE_STDIN and proc.stdin:
                proc.stdin.close()
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGHUP)
        except (ProcessLookupError, PermissionError):
            pass


def write_quietly(fd, data):
    try:
        os.write(fd, data)
    except OSError:
        pass
