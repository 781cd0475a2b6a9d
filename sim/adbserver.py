"""A private adb server: the real adb's server on a port of its own, started
in a mount namespace of its own in which /dev/bus/usb and /sys/bus/usb are
empty folders, so that it cannot see a phone plugged into the computer
however adb looks for them, and told not to look for emulators on this
computer's ports. Only the simulated phones connected to it are listed.

    server = adbserver.Server.start()
    server.connect("127.0.0.1:%d" % port)     # a phone of sim/adbd.py
    server.env()                               # what an adb client needs to reach it
    server.stop()

Clients reach it as tcp:127.0.0.1:PORT: adb never starts a server of its
own for an address other than "localhost", so a client that finds this one
gone fails instead of starting one that would see the computer's phones.

Started as `python3 -m sim.adbserver WORK PORT` it is the namespace's own
process, which masks the USB folders and becomes the server."""

import base64
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from sim import namespace

HOST = "127.0.0.1"
USB_DIRS = ("dev/bus/usb", "sys/bus/usb")
# No emulator port scan (5555 and up): an emulator on this computer is a phone
# too. ADB_EMU=0 keeps the scan from starting; adb 29 reads
# ADB_LOCAL_TRANSPORT_MAX_PORT only after its scan thread has begun, so that
# one alone still lets the first port be knocked on.
QUIET = {"ADB_LIBUSB": "0", "ADB_EMU": "0", "ADB_MDNS": "0"}


class Failed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection((HOST, port), timeout=2):
            return True
    except OSError:
        return False


# The key pair the first server of this process made, given to the next:
# making an RSA key is most of a server's start. It signs for simulated
# phones only, and stays in the servers' own folders (0700, the key 0600).
KEY_FILES = ("adbkey", "adbkey.pub")
_key = {}
_made_in = []  # the folders of this process's servers, which may have made one


def _keep_key(work):
    """The key pair from a server's folder, once it is made whole."""
    found = {}
    for name in KEY_FILES:
        try:
            with open(os.path.join(work, ".android", name), "rb") as f:
                found[name] = f.read()
        except OSError:
            return
    # adb writes the public half last: Android's RSA key record (524 bytes)
    # in base64, a space, then user@host.
    try:
        whole = len(base64.b64decode(found["adbkey.pub"].split(b" ")[0], validate=True)) == 524
    except ValueError:
        whole = False
    if whole and found["adbkey"].endswith(b"-----END PRIVATE KEY-----\n"):
        _key.update(found)


def _give_key(work):
    for made in _made_in:
        if not _key:
            _keep_key(made)
    if not _key:
        _made_in.append(work)
        return
    os.mkdir(os.path.join(work, ".android"), 0o700)
    for name in KEY_FILES:
        fd = os.open(os.path.join(work, ".android", name),
                     os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(_key[name])


class Server:
    def __init__(self, port, proc=None, work=None):
        self.port, self.proc, self.work = port, proc, work
        # Connect requests still waiting on a phone that will never answer.
        self.pending = []

    @classmethod
    def start(cls, port=None, limit=60, watch=(), log=None):
        """A new server on port (default: a free one), once it answers.
        watch: the ports of the phones it serves; given, the server ends
        by itself once none of them answers any more."""
        here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        for _ in range(3):
            chosen = port or free_port()
            work = tempfile.mkdtemp(prefix="vqr_adbserver_")
            _give_key(work)
            # A home of its own: the server's key is made there, and the
            # user's ~/.android is neither needed nor touched.
            env = dict(os.environ, PYTHONPATH=here, HOME=work, ANDROID_SDK_HOME=work, **QUIET)
            with open(log or os.path.join(work, "server.log"), "ab") as out:
                proc = subprocess.Popen(namespace.unshare_cmd() + [
                    sys.executable, "-S", "-m", "sim.adbserver", work, str(chosen)] +
                    [str(p) for p in watch], env=env, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=out, start_new_session=True, cwd="/")
            server = cls(chosen, proc, work)
            deadline = time.monotonic() + limit
            while proc.poll() is None and time.monotonic() < deadline:
                if answers(chosen):
                    return server
                time.sleep(0.02)
            server.stop()
            if port:
                break
        raise Failed("the private adb server did not start on port %d (is adb installed? "
                     "apt-get install adb)" % chosen)

    def env(self):
        return {"ADB_SERVER_SOCKET": "tcp:%s:%d" % (HOST, self.port),
                "ANDROID_ADB_SERVER_PORT": str(self.port)}

    def adb_cmd(self, *args):
        return ["adb", "-L", "tcp:%s:%d" % (HOST, self.port)] + list(args)

    def adb(self, *args):
        """The real adb client's call on this server."""
        return subprocess.run(self.adb_cmd(*args), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True)

    def ask(self, request):
        """A host request (host:devices, host:connect:SERIAL, ...) made on the
        server's own socket, as the adb client makes it, without starting a
        client: the text of the server's answer."""
        with self.send(request) as sock:
            status = _read(sock, 4)
            text = _read(sock, int(_read(sock, 4), 16)).decode("utf-8", "replace")
        if status != b"OKAY":
            raise Failed("the adb server refused %s: %s" % (request, text))
        return text

    def send(self, request):
        """The connection a host request was sent on, its answer unread."""
        try:
            sock = socket.create_connection((HOST, self.port), timeout=60)
        except OSError as e:
            raise Failed("the adb server on port %d does not answer (%s)" % (
                self.port, e.strerror or e))
        try:
            sock.sendall(b"%04x%s" % (len(request), request.encode()))
        except OSError as e:
            sock.close()
            raise Failed("the adb server on port %d took no request (%s)" % (
                self.port, e.strerror or e))
        return sock

    def connect(self, serial, state="device", limit=60):
        """Connects the phone at serial (HOST:PORT) and waits until adb
        lists it in state."""
        if state == "offline":
            # The server answers a connect only once the phone says CNXN,
            # which an offline phone never does, though it lists the phone
            # offline at once: only the listing is waited for.
            self.pending.append(self.send("host:connect:" + serial))
        else:
            self.ask("host:connect:" + serial)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if (serial, state) in self.listed():
                return
            time.sleep(0.02)
        raise Failed("adb did not list %s as %s: %s" % (serial, state, self.listed()))

    def disconnect(self, serial):
        try:
            self.ask("host:disconnect:" + serial)
        except Failed:
            pass  # not connected (any more), or the server gone with it

    def listed(self):
        """(serial, state) of every phone the server lists."""
        return [tuple(line.split("\t")[:2]) for line in self.ask("host:devices").splitlines()
                if "\t" in line]

    def usb_folders(self):
        """What the server's own /dev/bus/usb and /sys/bus/usb hold, as it
        sees them: (folder, entries)."""
        pid = self.proc.pid
        return [(d, os.listdir("/proc/%d/root/%s" % (pid, d))) for d in USB_DIRS]

    def stop(self):
        for waiting in self.pending:
            waiting.close()
        self.pending = []
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.work:
            if self.work in _made_in:
                if not _key:
                    _keep_key(self.work)
                _made_in.remove(self.work)
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None


def _read(sock, n):
    data = b""
    while len(data) < n:
        try:
            more = sock.recv(n - len(data))
        except OSError as e:
            raise Failed("the adb server's answer could not be read (%s)" % (e.strerror or e))
        if not more:
            raise Failed("the adb server closed the connection mid-answer")
        data += more
    return data


def become_server(work, port):
    """In the namespace: the USB folders empty, then adb's server itself."""
    namespace.private_root(work, more=USB_DIRS)
    for d in USB_DIRS:
        namespace.tmpfs("/" + d)
    os.chdir("/")
    os.execvp("adb", ["adb", "-P", port, "nodaemon", "server"])


def watch(work, port, phones, every=5.0):
    """The server in a child, ended once no phone of phones answers (each
    phone's daemon ends when it has been idle long enough)."""
    pid = os.fork()
    if pid == 0:
        try:
            namespace.unshare_mounts()
            become_server(work, port)
        finally:
            os._exit(127)
    try:
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            time.sleep(every)  # a keeper's round, not a wait for a state
            if not any(answers(p) for p in phones):
                os.kill(pid, 9)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 3:
        watch(sys.argv[1], sys.argv[2], [int(p) for p in sys.argv[3:]])
    else:
        become_server(sys.argv[1], sys.argv[2])
