"""The C library's separate debugging information, which the tool's runs
under memcheck leave unread (runner.py).

Where the system has it (Debian's libc6-dbg, which valgrind's package
recommends), memcheck reads all of it at every start, which took a fifth of
a whole run's time under memcheck on our machines. In those runs the file
reads as empty: memcheck still checks every access and every block and names
the C library's functions from the library's own symbol table; only their
source file and line go from its reports. (The dynamic linker's stays:
memcheck cannot start without it.)

    hidden()   # the C library's debugging file, or None
"""

import os
import struct

BUILD_ID_DIR = "/usr/lib/debug/.build-id"
PT_NOTE = 4
NT_GNU_BUILD_ID = 3


def loaded(prefix):
    """The path of the library of this process whose name starts with prefix
    (the host's C library, which the host build loads too), or None."""
    try:
        with open("/proc/self/maps") as f:
            for line in f:
                path = line.split(None, 5)[-1].strip()
                if os.path.basename(path).startswith(prefix):
                    return path
    except OSError:
        pass
    return None


def build_id(path):
    """The GNU build id of a 64-bit little-endian ELF file as hex, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
                return None
            phoff, = struct.unpack_from("<Q", head, 32)
            phentsize, phnum = struct.unpack_from("<HH", head, 54)
            for i in range(phnum):
                f.seek(phoff + i * phentsize)
                kind, _flags, offset, _vaddr, _paddr, size = struct.unpack("<IIQQQQ", f.read(40))
                if kind != PT_NOTE:
                    continue
                f.seek(offset)
                found = _note(f.read(size))
                if found:
                    return found
    except (OSError, struct.error):
        pass
    return None


def _note(notes):
    at = 0
    while at + 12 <= len(notes):
        namesz, descsz, kind = struct.unpack_from("<III", notes, at)
        name_at = at + 12
        desc_at = name_at + (namesz + 3) // 4 * 4
        if kind == NT_GNU_BUILD_ID and notes[name_at:name_at + namesz] == b"GNU\0":
            return notes[desc_at:desc_at + descsz].hex()
        at = desc_at + (descsz + 3) // 4 * 4
    return None


def debug_file(path):
    """The separate debugging file of the library at path, where there is one."""
    found = build_id(path) if path else None
    if not found or len(found) < 4:
        return None
    debug = os.path.join(BUILD_ID_DIR, found[:2], found[2:] + ".debug")
    return debug if os.path.isfile(debug) else None


def hidden():
    """The debugging file a memcheck run reads as empty, where there is one."""
    return debug_file(loaded("libc.so"))
