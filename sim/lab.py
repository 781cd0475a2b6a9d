"""Simulated phones as the real adb reaches them: each phone's adb daemon
(sim/adbd.py) started, and connected to an adb server, as a device lab's
phones are reached over the network.

    phones = lab.start([folder, ...])       # {folder: "127.0.0.1:PORT"}, daemons running
    server = adbserver.Server.start()
    server.connect(phones[folder])

A set of phones is one process (with a child per phone); stop() ends it."""

import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from sim import adbphone, adbserver

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Failed(Exception):
    pass


class Phones:
    """A running set of phones: its process and each phone's serial."""

    def __init__(self, proc, folders, ports):
        """ports: each folder's port, keyed by its absolute path."""
        self.proc = proc
        self.serials = {f: "%s:%d" % (adbserver.HOST, ports[os.path.abspath(f)])
                        for f in folders}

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
    cmd = namespace.unshare_cmd() + [sys.executable, "-S", "-m", "sim.adbd"]
    if idle:
        cmd += ["--idle", str(idle)]
    proc = subprocess.Popen(cmd + [os.path.abspath(f) for f in folders], env=_env(),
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
    return Phones(proc, folders, ports)


class Forked:
    """A set of phones forked by a Spawner, not a child of ours: poll() and
    wait() as a Popen's, through a descriptor of the process (pidfd)."""

    def __init__(self, pid):
        self.pid = pid
        try:
            self.fd = os.pidfd_open(pid)
        except ProcessLookupError:
            self.fd = None  # ended already

    def poll(self):
        return self.wait(0)

    def wait(self, timeout=None):
        """0 once the set has ended, else None (after timeout seconds)."""
        if self.fd is not None and select.select([self.fd], [], [], timeout)[0]:
            os.close(self.fd)
            self.fd = None
        return 0 if self.fd is None else None


class Spawner:
    """One process (sim/spawner.py) that starts sets of phones as start()
    does, each a fork of it rather than a new interpreter: for a caller
    that starts many, such as a test suite. stop() ends it, not its sets."""

    def __init__(self):
        from sim import namespace
        self.proc = subprocess.Popen(
            namespace.unshare_cmd() + [sys.executable, "-S", "-m", "sim.spawner"], env=_env(),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True,
            close_fds=True)

    def start(self, folders, idle=0):
        """A Phones, as start(folders, idle) gives it."""
        try:
            self.proc.stdin.write(json.dumps({"folders": [os.path.abspath(f) for f in folders],
                                              "idle": idle}).encode() + b"\n")
            self.proc.stdin.flush()
            answer = json.loads(self.proc.stdout.readline())
        except (OSError, ValueError):
            raise Failed("the simulated phones' spawner (sim/spawner.py) ended; see above")
        if "ports" not in answer:
            raise Failed(answer.get("error", "the simulated phones did not start"))
        return Phones(Forked(answer["pid"]), folders, answer["ports"])

    def stop(self):
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.proc.wait()


def _env():
    return dict(os.environ, PYTHONPATH=HERE + (":" + os.environ["PYTHONPATH"]
                                               if os.environ.get("PYTHONPATH") else ""))


def calls(folder):
    """What the phone in folder was asked, in order: [verb, argument, time]."""
    path = os.path.join(folder, "calls.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f]


write_entry = adbphone.write_entry

# A kept phone's daemon ends after this long without a command, and the
# server that reaches it once none of its phones answers.
IDLE = 900


def alive(pid, what):
    """Whether pid is a process of ours whose command line holds what."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return what.encode() in f.read()
    except (OSError, ValueError):
        return False


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_json(path, data):
    """Writes the file whole at once, through a file of this writer's own."""
    fd, new = tempfile.mkstemp(prefix=os.path.basename(path) + ".", dir=os.path.dirname(path))
    os.fchmod(fd, 0o644)
    with os.fdopen(fd, "w") as f:
        json.dump(data, f)
    os.replace(new, path)


class Locked:
    """An exclusive lock on a file, so that two commands starting the same
    phone or server at once start it once."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


def kept_phone(folder):
    """The serial of the phone laid out in folder, its daemon started unless
    one already serves it; it ends by itself once idle."""
    port = adbphone.Phone(folder).entry()["port"]
    with Locked(os.path.join(folder, ".start.lock")):
        run = read_json(os.path.join(folder, "run.json")) or {}
        if not (alive(run.get("pid", 0), folder) and adbserver.answers(port)):
            with open(os.path.join(folder, "daemon.log"), "ab") as log:
                phones = start([folder], idle=IDLE, log=log)
            write_json(os.path.join(folder, "run.json"), {"pid": phones.proc.pid})
    return "%s:%d" % (adbserver.HOST, port)


def kept_server(folder, ports):
    """A private adb server kept in folder for the phones at ports, started
    unless one runs; it ends by itself once none of them answers."""
    os.makedirs(folder, exist_ok=True)
    with Locked(os.path.join(folder, ".start.lock")):
        run = read_json(os.path.join(folder, "server.json")) or {}
        if alive(run.get("pid", 0), "sim.adbserver") and adbserver.answers(run.get("port", 0)):
            return adbserver.Server(run["port"])
        server = adbserver.Server.start(watch=ports, log=os.path.join(folder, "server.log"))
        write_json(os.path.join(folder, "server.json"), {"pid": server.proc.pid,
                                                         "port": server.port,
                                                         "work": server.work})
        return adbserver.Server(server.port)


def reach(server, serial, limit=60):
    """Connects the phone to the server and waits until adb lists it as
    ready; a phone whose daemon started anew since is connected again."""
    deadline = time.monotonic() + limit
    if dict(server.listed()).get(serial) == "device":
        return
    while time.monotonic() < deadline:
        server.disconnect(serial)
        try:
            server.ask("host:connect:" + serial)
        except adbserver.Failed:
            pass  # the daemon not up yet: the listing says so below
        retry = min(deadline, time.monotonic() + 10)
        while time.monotonic() < retry:
            if dict(server.listed()).get(serial) == "device":
                return
            time.sleep(0.05)
    raise Failed("adb does not reach the simulated phone %s (%s); remove its folder to start "
                 "afresh" % (serial, dict(server.listed()).get(serial, "not listed")))


def kept(top):
    """(folder, pid) of every kept phone daemon and server under top that
    still runs: a process whose command line names the phone's folder or the
    server's work folder, not another's that took the pid since."""
    out = []
    for root, dirs, files in os.walk(top):
        for name in ("run.json", "server.json"):
            run = read_json(os.path.join(root, name)) if name in files else None
            if not isinstance(run, dict):
                continue
            what = os.path.abspath(root) if name == "run.json" else run.get("work")
            if isinstance(what, str) and what and alive(run.get("pid", 0), what):
                out.append((root, run["pid"]))
        dirs[:] = [d for d in dirs if d not in ("fs", "sim")]
    return out


def stop_kept(top):
    """Ends every kept phone and server under top."""
    for folder, pid in kept(top):
        try:
            os.killpg(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        run = read_json(os.path.join(folder, "server.json")) or {}
        if run.get("work", "").startswith(tempfile.gettempdir() + "/vqr_adbserver_"):
            shutil.rmtree(run["work"], ignore_errors=True)
