"""adb's wire protocol as a phone's side speaks it: the 24-byte message
header and its payload, the shell protocol's packets, and the sync
requests of a push or a pull. Only framing lives here; sim/adbd.py answers."""

import struct

CNXN, AUTH, OPEN, OKAY, CLSE, WRTE = (0x4e584e43, 0x48545541, 0x4e45504f, 0x59414b4f,
                                      0x45534c43, 0x45545257)
KNOWN = (CNXN, AUTH, OPEN, OKAY, CLSE, WRTE)
VERSION = 0x01000001
# What a phone offers as its largest payload; the host's own may be smaller.
MAXDATA = 256 * 1024
AUTH_TOKEN, AUTH_SIGNATURE, AUTH_RSAPUBLICKEY = 1, 2, 3

# Shell protocol packet ids.
STDIN, STDOUT, STDERR, EXIT, CLOSE_STDIN, WINDOW = 0, 1, 2, 3, 4, 5

HEADER = struct.Struct("<6I")


class Closed(Exception):
    """The host's side went away, or sent what is not adb."""


def pack(command, arg0, arg1, data=b""):
    return HEADER.pack(command, arg0, arg1, len(data), sum(data) & 0xffffffff,
                       command ^ 0xffffffff) + data


def read_exactly(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise Closed("connection closed")
        out += chunk
    return bytes(out)


def read_message(sock):
    """(command, arg0, arg1, payload) of the next message; Closed for a bad
    header, as a phone closes the connection on one."""
    command, arg0, arg1, length, _check, magic = HEADER.unpack(read_exactly(sock, HEADER.size))
    if command not in KNOWN or magic != command ^ 0xffffffff or length > 16 * 1024 * 1024:
        raise Closed("not an adb message")
    return command, arg0, arg1, read_exactly(sock, length) if length else b""


def packet(kind, data=b""):
    """One shell protocol packet."""
    return struct.pack("<BI", kind, len(data)) + data


def split_packets(buffer):
    """The whole packets at the front of buffer, and what is left."""
    out = []
    while len(buffer) >= 5:
        kind, length = struct.unpack("<BI", buffer[:5])
        if len(buffer) < 5 + length:
            break
        out.append((kind, buffer[5:5 + length]))
        buffer = buffer[5 + length:]
    return out, buffer


def sync(ident, data=b""):
    """A sync answer: its four-letter id, then the length and the bytes."""
    return ident + struct.pack("<I", len(data)) + data


def sync_word(ident, value):
    """A sync answer whose second word is a value, not a length (OKAY, DONE)."""
    return ident + struct.pack("<I", value)
