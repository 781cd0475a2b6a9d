"""A simulated phone's adb daemon: it listens on a loopback TCP port and
answers the real adb as a phone reached by `adb connect HOST:PORT` does
(sim/adbwire.py frames the messages): CNXN with the phone's banner, shell
v2 and v1, exec and sync (push and pull), with adb's flow control.

Each phone is a folder (sim/adbphone.py lays it out): phone.json says what
the phone is, fs/ holds its /data/local/tmp and /sdcard, and the simulated
device (sim/simdevice.py) answers its tools. One process serves a set of
phones, each in a child of its own that has its own private root in which
the phone's folders take the place of /data/local/tmp and /sdcard, set up
once; each command then runs there as on the phone. Faults are the
phone's own: "state" unauthorized (AUTH for ever) or offline (no CNXN),
"lost_on" (the connection dropped as a command holding that text is
opened), "lost_mid" (the same once it has started),
"refuse_push" (a push answered FAIL), "leaves" (state files a canned run
leaves), "runs_until" (a canned run goes on until that file appears in the
phone's folder), "delay" (seconds before each command
answers), "shell_v2": false (an adbd that has only the old shell service).

    python3 -m sim.adbd [--idle SECONDS] PHONE_DIR...

prints one line of JSON, {PHONE_DIR: port}, once every phone listens."""

import json
import os
import signal
import socket
import sys
import tempfile
import threading
import time

from sim import adbphone, adbservices, adbwire, namespace
from sim.adbstream import Stream
from sim.adbwire import AUTH, CLSE, CNXN, OKAY, OPEN, WRTE


class Connection:
    """One host's connection: the handshake, then each stream by its id."""

    def __init__(self, sock, phone):
        self.sock, self.phone = sock, phone
        self.send_lock = threading.Lock()
        self.streams = {}
        self.next_id = 1
        self.maxdata = adbwire.MAXDATA

    def send(self, command, arg0, arg1, data=b""):
        try:
            with self.send_lock:
                self.sock.sendall(adbwire.pack(command, arg0, arg1, data))
        except OSError:
            pass

    def forget(self, stream):
        self.streams.pop(stream.local, None)

    def drop(self):
        """The phone gone in the middle: the connection cut, no CLSE."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def handshake(self):
        """Until the host's CNXN is answered; False where the phone never
        answers it (unauthorized or offline)."""
        state = self.phone.entry().get("state", "device")
        while True:
            command, arg0, arg1, _data = adbwire.read_message(self.sock)
            if command == CNXN:
                self.maxdata = max(4096, min(arg1 or adbwire.MAXDATA, adbwire.MAXDATA))
                if state == "device":
                    self.send(CNXN, adbwire.VERSION, adbwire.MAXDATA, self.phone.banner())
                    return True
                if state == "unauthorized":
                    self.send(AUTH, adbwire.AUTH_TOKEN, 0, os.urandom(20))
            elif command == AUTH and state == "unauthorized" and arg0 == adbwire.AUTH_SIGNATURE:
                # No key is ever accepted: a new token, as a phone whose
                # dialog nobody answers gives.
                self.send(AUTH, adbwire.AUTH_TOKEN, 0, os.urandom(20))

    def serve(self):
        try:
            if not self.handshake():
                return
            while True:
                self.dispatch(*adbwire.read_message(self.sock))
        except (adbwire.Closed, OSError):
            pass
        finally:
            for stream in list(self.streams.values()):
                stream.close(tell=False)
            self.sock.close()

    def dispatch(self, command, arg0, arg1, data):
        stream = self.streams.get(arg1)
        if command == OPEN:
            local, self.next_id = self.next_id, self.next_id + 1
            stream = Stream(self, local, arg0)
            self.streams[local] = stream
            service = data.rstrip(b"\0").decode("utf-8", "surrogateescape")
            threading.Thread(target=self.run_service, args=(stream, service), daemon=True).start()
        elif command == WRTE and stream:
            stream.got(data)
            self.send(OKAY, stream.local, stream.remote)
        elif command == OKAY and stream:
            stream.okayed()
        elif command == CLSE and stream:
            stream.close(tell=False)
        elif command == CNXN:
            raise adbwire.Closed("a second CNXN")

    def run_service(self, stream, service):
        handler = adbservices.handler(self.phone, service)
        if handler is None:
            self.forget(stream)
            self.send(CLSE, 0, stream.remote)
            return
        entry = self.phone.entry()
        lost_on = entry.get("lost_on")
        if lost_on and lost_on in service:
            # Unplugged as the command starts: the connection goes, unanswered.
            self.phone.log(*adbservices.logged(service))
            self.phone.lose()
            self.drop()
            return
        delay = float(entry.get("delay", 0) or 0)
        if delay:
            time.sleep(delay)  # a slow phone, for the many-phones benchmark
        self.send(OKAY, stream.local, stream.remote)
        try:
            handler(stream, self)
        finally:
            if stream.open:
                stream.close()


def serve(phone, listener, idle):
    """Accepts the host's connections until the phone is lost, or nothing
    was asked of it for idle seconds (0: never)."""
    if idle:
        listener.settimeout(min(idle, 5.0))
    while not phone.lost():
        # Asked at every turn, not only when no one knocked for a while: the
        # kept server knocks every few seconds to see whether it still serves.
        if idle and (not os.path.isdir(phone.folder) or
                     time.monotonic() - phone.last_used > idle):
            return  # idle, or its folder removed: the phone is put away
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        if phone.lost():
            sock.close()
            return
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=Connection(sock, phone).serve, daemon=True).start()


def phone_child(folder, report, idle):
    """In a child of its own: the phone's root set up once, then served."""
    namespace.unshare_mounts()
    work = tempfile.mkdtemp(prefix="vqr_phone_")
    phone = adbphone.Phone(folder)
    phone.enter(work)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", phone.entry().get("port", 0)))
    listener.listen(16)
    os.write(report, b"%d\n" % listener.getsockname()[1])
    os.close(report)
    serve(phone, listener, idle)


def start_all(folders, idle):
    """Forks a child per phone; {folder: port} once all listen."""
    ports, children = {}, []
    for folder in folders:
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            code = 0
            try:
                phone_child(folder, w, idle)
            except BaseException as e:  # noqa: B902 -- a child must never return to the caller
                sys.stderr.write("sim/adbd: %s: %s\n" % (folder, e))
                code = 1
            os._exit(code)
        os.close(w)
        with os.fdopen(r, "rb") as f:
            line = f.readline().strip()
        children.append(pid)
        if not line:
            raise SystemExit("sim/adbd: the phone in %s did not start (above)" % folder)
        ports[folder] = int(line)
    return ports, children


def serve_set(folders, idle, report):
    """Starts the phones of folders, tells report(ports) once all listen,
    and waits for them; SIGTERM ends them."""
    ports, children = start_all(folders, idle)

    def stop(_sig, _frame):
        for pid in children:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    report(ports)
    for _ in children:
        os.wait()


def main(argv):
    idle = 0
    if argv[:1] == ["--idle"]:
        idle, argv = float(argv[1]), argv[2:]
    if not argv:
        sys.stderr.write("usage: python3 -m sim.adbd [--idle SECONDS] PHONE_DIR...\n")
        return 2

    def report(ports):
        sys.stdout.write(json.dumps(ports) + "\n")
        sys.stdout.flush()
        os.close(1)
        os.open(os.devnull, os.O_WRONLY)
    serve_set([os.path.abspath(f) for f in argv], idle, report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
