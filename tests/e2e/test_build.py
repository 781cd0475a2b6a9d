"""The shipped binary depends on the C library alone."""

import os
import re
import subprocess
import unittest

from harness import BINARIES

# glibc's libc.so.6 here; Android's libc.so and libdl.so on a device.
ALLOWED = re.compile(r"^(libc\.so(\.6)?|libdl\.so(\.2)?)$")


class Build(unittest.TestCase):
    def test_needed_libraries_are_the_c_library_only(self):
        if not BINARIES:
            self.skipTest("VQR_BINARIES names the binaries under test")
        if os.environ.get("VQR_SANITIZED") == "ON":
            self.skipTest("a sanitizer build carries its runtime's libraries; it is not shipped")
        for binary in BINARIES:
            out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                                 check=True).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
            self.assertTrue(needed, "a dynamic binary names its libraries")
            self.assertEqual([n for n in needed if not ALLOWED.match(n)], [], binary)
