"""The phone builds as files: what a device's linker needs to start them on
Android 9 (API 28) and later, with nothing but the C library, on kernels with
4 KB or 16 KB pages.

VQR_ANDROID_BINARIES names the builds to check, separated by colons."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

BINARIES = [b for b in os.environ.get("VQR_ANDROID_BINARIES", "").split(":") if b]
INTERPRETERS = {64: "/system/bin/linker64", 32: "/system/bin/linker"}
# A kernel with 16 KB pages can map a segment only where its file offset and
# address share the same place within a 16 KB page.
PAGE_16K = 0x4000
NEEDED_ALLOWED = {"libc.so", "libdl.so"}
# What the C++ runtime (libc++, libc++abi, the unwinder) would bring in.
# bionic's libc itself provides __cxa_atexit and __cxa_finalize.
CXX_RUNTIME = re.compile(r"^(_Zn[wa]|_Zd[la]|_ZNSt|_ZSt|_ZNKSt|_ZTVN10__cxxabiv|_ZTI|_ZTS|"
                         r"__cxa_(?!atexit$|finalize$)|__gxx_personality|_Unwind_|__dynamic_cast)")


def readelf():
    for name in ("llvm-readelf-14", "llvm-readelf"):
        path = shutil.which(name)
        if path:
            return path
    return None


def problems(path):
    """Every way the file falls short of a phone build, as lines of text."""
    tool = readelf()
    out = subprocess.run([tool, "-h", "-l", "-d", "--dyn-syms", "-s", "-W", path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return ["readelf cannot read it: " + out.stderr.strip()]
    text = out.stdout
    found = []
    klass = re.search(r"Class:\s+ELF(\d+)", text)
    bits = int(klass.group(1)) if klass else 0
    machine = re.search(r"Machine:\s+(.*)", text)
    if (bits, machine.group(1).strip() if machine else "") not in (
            (64, "AArch64"), (32, "ARM")):
        found.append("not an arm64 or 32-bit ARM executable")
    if not re.search(r"Type:\s+DYN", text):
        found.append("not position-independent (type is not DYN)")
    interp = re.search(r"\[Requesting program interpreter: ([^\]]+)\]", text)
    if not interp or interp.group(1) != INTERPRETERS.get(bits):
        found.append("interpreter is %s, not %s" % (interp.group(1) if interp else "missing",
                                                    INTERPRETERS.get(bits)))
    loads = re.findall(r"^\s*LOAD\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s.*\s(0x[0-9a-f]+)$", text,
                       re.MULTILINE)
    if not loads:
        found.append("no LOAD segment")
    for offset, vaddr, align in ((int(v, 16) for v in load) for load in loads):
        if align < PAGE_16K:
            found.append("LOAD segment at offset 0x%x is aligned to 0x%x, not 16 KB"
                         % (offset, align))
        if offset % PAGE_16K != vaddr % PAGE_16K:
            found.append("LOAD segment at offset 0x%x has address 0x%x, not the same "
                         "modulo 16 KB" % (offset, vaddr))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)
    if "libc.so" not in needed:
        found.append("does not need libc.so")
    extra = [n for n in needed if n not in NEEDED_ALLOWED]
    if extra:
        found.append("needs libraries beyond libc.so and libdl.so: " + ", ".join(extra))

    tables = re.split(r"\nSymbol table '([^']+)'", text)
    for i in range(1, len(tables) - 1, 2):
        table, body = tables[i], tables[i + 1]
        for line in body.splitlines():
            cols = line.split()
            if len(cols) < 8 or not cols[0].endswith(":"):
                continue
            name = cols[7]
            base, _, version = name.partition("@")
            if table == ".dynsym" and cols[6] == "UND" and base:
                if version.lstrip("@") != "LIBC":
                    found.append("import %s is not versioned LIBC" % name)
            if CXX_RUNTIME.match(base):
                found.append("C++ runtime symbol %s in %s" % (name, table))
    return found


def patched(src, dest, old, new, offset=None):
    """A copy of src with one change: bytes old replaced by new (same length),
    or, with offset, the bytes at that offset set to new."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    if offset is None:
        at = data.find(old)
        if at < 0:
            raise AssertionError("%r not in %s" % (old, src))
        data[at:at + len(old)] = new
    else:
        data[offset:offset + len(new)] = new
    with open(dest, "wb") as f:
        f.write(data)
    return dest


def load_headers(path):
    """For each PT_LOAD program header of a little-endian ELF file: its p_vaddr,
    and the file offsets of its p_vaddr and p_align fields; with the fields'
    struct format."""
    with open(path, "rb") as f:
        data = f.read()
    if data[4] == 2:
        word, phoff_at, entsize_at, vaddr_at, align_at = "<Q", 0x20, 0x36, 16, 48
    else:
        word, phoff_at, entsize_at, vaddr_at, align_at = "<I", 0x1c, 0x2a, 8, 28
    phoff = struct.unpack_from(word, data, phoff_at)[0]
    entsize, count = struct.unpack_from("<HH", data, entsize_at)
    loads = []
    for at in range(phoff, phoff + entsize * count, entsize):
        if struct.unpack_from("<I", data, at)[0] == 1:
            loads.append((struct.unpack_from(word, data, at + vaddr_at)[0],
                          at + vaddr_at, at + align_at))
    return word, loads


@unittest.skipUnless(BINARIES, "VQR_ANDROID_BINARIES names the Android builds")
@unittest.skipUnless(readelf(), "llvm-readelf (llvm-14) reads the Android builds")
class AndroidBinary(unittest.TestCase):
    def test_builds_are_pie_for_the_android_linker_need_only_libc_and_map_with_16k_pages(self):
        for binary in BINARIES:
            with self.subTest(binary=binary):
                self.assertEqual(problems(binary), [])

    def test_each_fault_is_caught(self):
        for good in BINARIES:
            with open(good, "rb") as f:
                bits = 64 if f.read(5)[4] == 2 else 32
            linker = INTERPRETERS[bits].encode()
            cases = [
                # what breaks, how a copy is changed, what the check must say
                ("executable, not PIE", dict(old=None, new=b"\x02\x00", offset=16),
                 "not position-independent"),
                ("another interpreter", dict(old=linker + b"\0", new=linker[:-1] + b"X\0"),
                 "interpreter is"),
                ("libm.so needed", dict(old=b"\0libc.so\0", new=b"\0libm.so\0"),
                 "does not need libc.so"),
                ("imports of another version", dict(old=b"\0LIBC\0", new=b"\0LIBX\0"),
                 "is not versioned LIBC"),
                ("operator new imported", dict(old=b"\0popen\0", new=b"\0_Znwm\0"),
                 "C++ runtime symbol _Znwm"),
            ]
            # A build linked for 4 KB pages, one field at a time: a segment
            # aligned to 4 KB, and one whose address moved by 4 KB against
            # its file offset.
            word, loads = load_headers(good)
            vaddr, vaddr_at, align_at = loads[-1]
            cases += [
                ("aligned to 4 KB",
                 dict(old=None, new=struct.pack(word, 0x1000), offset=align_at),
                 "is aligned to 0x1000, not 16 KB"),
                ("address 4 KB off its offset",
                 dict(old=None, new=struct.pack(word, vaddr + 0x1000), offset=vaddr_at),
                 "not the same modulo 16 KB"),
            ]
            with tempfile.TemporaryDirectory() as tmp:
                for name, change, says in cases:
                    with self.subTest(name, binary=good):
                        bad = patched(good, os.path.join(tmp, "bad"), **change)
                        found = problems(bad)
                        self.assertTrue(any(says in p for p in found), found)

def checksums_problems(folder):
    """What is wrong with a release folder's SHA256SUMS: sha256sum -c's
    complaints, and any file it names other than the two builds."""
    done = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=folder,
                          capture_output=True, text=True)
    found = [] if done.returncode == 0 else [(done.stdout + done.stderr).strip()]
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        named = sorted(line.split(None, 1)[1].strip() for line in f if line.strip())
    if named != ["velquor32", "velquor64"]:
        found.append("names %s" % named)
    return found


@unittest.skipUnless(BINARIES, "VQR_ANDROID_BINARIES names the Android builds")
class ReleaseChecksums(unittest.TestCase):
    def test_checksums_verify_and_name_the_builds_checked(self):
        folders = sorted({os.path.dirname(os.path.abspath(b)) for b in BINARIES
                          if os.path.isfile(os.path.join(os.path.dirname(b), "SHA256SUMS"))})
        if not folders:
            self.skipTest("none of the builds checked comes from a release folder")
        for folder in folders:
            with self.subTest(folder=folder):
                self.assertEqual(checksums_problems(folder), [])
                # And a build changed after its sum was written is caught.
                with tempfile.TemporaryDirectory() as tmp:
                    copy = os.path.join(tmp, "release")
                    shutil.copytree(folder, copy)
                    with open(os.path.join(copy, "velquor32"), "r+b") as f:
                        f.seek(64)
                        byte = f.read(1)
                        f.seek(64)
                        f.write(bytes([byte[0] ^ 1]))
                    self.assertNotEqual(checksums_problems(copy), [])


if __name__ == "__main__":
    unittest.main()
