"""The stand-in adb's side before any phone: the server a call reaches (-H,
-P, $ADB_SERVER_SOCKET, as adb takes them), a server that answers only for
its own address, the wait of a USB round trip, and `adb devices [-l]` as adb
prints it. Used by sim/fakeadb.py.

FAKE_ADB_SERVER (tcp:HOST:PORT): the only server the phones are reached
through; a call that names another fails as adb does when no server
answers. FAKE_ADB_DELAY: seconds each call waits before it is answered.
Each call's server is appended to FAKE_ADB_DIR/servers.txt, beside its words
in calls.jsonl, so that a test sees every call reached the right one."""

import os
import re
import sys
import time

DEFAULT_HOST, DEFAULT_PORT = "localhost", "5037"


def server_of(argv, environ):
    """The server the call reaches as tcp:HOST:PORT, and the words left once
    -H and -P are taken off. -H and -P win over $ADB_SERVER_SOCKET."""
    host = port = None
    words = list(argv)
    while len(words) >= 2 and words[0] in ("-H", "-P"):
        if words[0] == "-H":
            host = words[1]
        else:
            port = words[1]
        words = words[2:]
    socket = environ.get("ADB_SERVER_SOCKET", "")
    if host is None and port is None and socket.startswith("tcp:"):
        return socket, words
    return "tcp:%s:%s" % (host or DEFAULT_HOST, port or DEFAULT_PORT), words


def reach(root, argv):
    """The words of the call once its server answers, or None when no server
    answers at the address the call names (adb's own message written)."""
    server, words = server_of(argv, os.environ)
    with open(os.path.join(root, "servers.txt"), "a") as f:
        f.write(server + "\n")
    wanted = os.environ.get("FAKE_ADB_SERVER")
    if wanted and server != wanted:
        sys.stderr.write("* cannot start server on remote host\nadb: failed to check server "
                         "version: cannot connect to daemon at %s: Connection refused\n" % server)
        return None
    delay = os.environ.get("FAKE_ADB_DELAY")
    if delay:
        time.sleep(float(delay))
    return words


def lost(root, serial):
    """Whether the phone was lost (unplugged) during an earlier call."""
    return os.path.exists(os.path.join(root, serial, "lost"))


def lose(root, serial):
    os.makedirs(os.path.join(root, serial), exist_ok=True)
    open(os.path.join(root, serial, "lost"), "w").close()


def meet(root, serial, others, limit=120):
    """Marks the phone's tool started and waits, up to limit seconds, for
    the others' to start too: whether they all did (phones served at once
    meet; served one after another, the first waits alone)."""
    open(os.path.join(root, serial, "started"), "w").close()
    deadline = time.monotonic() + limit
    while not all(os.path.exists(os.path.join(root, s, "started")) for s in others):
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def prop(entry, name, default):
    try:
        with open(os.path.join(entry["sim"], "state", "props", name)) as f:
            return f.read().strip() or default
    except (KeyError, OSError):
        return default


def listing(devices, long):
    """`adb devices` (serial TAB state) or `adb devices -l`: the serial
    padded to 22 columns, the state, then usb: (not over the network) and
    the product, model and device, their odd characters printed as _."""
    print("List of devices attached")
    for n, (serial, dev) in enumerate(devices.items(), 1):
        state = dev.get("state", "device")
        if not long:
            print("%s\t%s" % (serial, state))
            continue
        words = [] if ":" in serial else ["usb:1-%d" % n]
        if state == "device":
            for key, name, default in (("product", "ro.product.name", "sim"),
                                       ("model", "ro.product.model", "Simulated phone"),
                                       ("device", "ro.product.device", "sim")):
                value = dev.get(key) or prop(dev, name, default)
                words.append("%s:%s" % (key, re.sub(r"[^A-Za-z0-9]", "_", value)))
        words.append("transport_id:%d" % n)
        print("%-22s %s %s" % (serial, state, " ".join(words)))
    print()
    return 0
