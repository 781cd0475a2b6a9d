"""One stream of an adb connection, as the phone's daemon keeps it: the
service the host opened, the bytes the host sends on it, and adb's flow
control (each WRTE waits for the host's OKAY of the last)."""

import threading

from sim.adbwire import CLSE, WRTE


class Stream:
    """One service opened by the host: its ids, the bytes the host sends,
    and the OKAY each of our writes waits for."""

    def __init__(self, conn, local, remote):
        self.conn, self.local, self.remote = conn, local, remote
        self.cond = threading.Condition()
        self.okays = 0
        self.incoming = []
        self.closed = False

    def write(self, data):
        """Sends data in WRTEs of at most the host's payload size, each once
        the host has taken the last; False once the host closed the stream."""
        for start in range(0, len(data), self.conn.maxdata):
            with self.cond:
                if self.closed:
                    return False
            self.conn.send(WRTE, self.local, self.remote, data[start:start + self.conn.maxdata])
            with self.cond:
                while not self.okays and not self.closed:
                    self.cond.wait()
                if self.closed:
                    return False
                self.okays -= 1
        return True

    def read(self):
        """The next bytes the host sent; b"" once it closed the stream."""
        with self.cond:
            while not self.incoming and not self.closed:
                self.cond.wait()
            return self.incoming.pop(0) if self.incoming else b""

    def got(self, data):
        with self.cond:
            self.incoming.append(data)
            self.cond.notify_all()

    def okayed(self):
        with self.cond:
            self.okays += 1
            self.cond.notify_all()

    def close(self, tell=True):
        with self.cond:
            was, self.closed = self.closed, True
            self.cond.notify_all()
        if not was:
            self.conn.forget(self)
            if tell:
                self.conn.send(CLSE, self.local, self.remote)

    @property
    def open(self):
        with self.cond:
            return not self.closed
