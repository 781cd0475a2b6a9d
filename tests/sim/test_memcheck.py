"""The runs under memcheck: the C library's debugging file left unread
(sim/debuginfo.py) changes nothing of what memcheck finds.

VQR_DEVSIM names the simulated device's program."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from sim import debuginfo, runner, simdevice

DEVSIM = os.environ.get("VQR_DEVSIM", "")
LEAK = r"""#include <stdio.h>
#include <string.h>
int main(void)
{
    char *kept = strdup("lost");
    kept = 0;
    puts("done");
    return 0;
}
"""


class BuildId(unittest.TestCase):
    def test_the_build_id_is_the_one_readelf_reads(self):
        readelf = shutil.which("readelf")
        if not readelf:
            self.skipTest("readelf is not installed (apt-get install binutils)")
        files = [debuginfo.loaded("libc.so"), debuginfo.loaded("ld-linux"),
                 os.path.realpath("/proc/self/exe")]
        for path in files:
            with self.subTest(path=path):
                notes = subprocess.run([readelf, "-n", path], capture_output=True, text=True)
                m = re.search(r"Build ID: ([0-9a-f]+)", notes.stdout)
                self.assertEqual(debuginfo.build_id(path), m.group(1) if m else None)
        self.assertIsNone(debuginfo.build_id(os.path.abspath(__file__)))


@unittest.skipUnless(shutil.which("valgrind") and shutil.which("cc") and DEVSIM,
                     "needs valgrind, cc and VQR_DEVSIM")
class Memcheck(unittest.TestCase):
    def test_a_leak_through_the_c_library_is_found_and_named(self):
        tmp = tempfile.mkdtemp(prefix="vqr_memcheck_")
        self.addCleanup(shutil.rmtree, tmp)
        with open(os.path.join(tmp, "leak.c"), "w") as f:
            f.write(LEAK)
        program = os.path.join(tmp, "leak")
        subprocess.run(["cc", "-g", "-O0", "-o", program, os.path.join(tmp, "leak.c")],
                       check=True)
        device = simdevice.Device.from_profile(os.path.join(tmp, "sim"), "android14")
        r = runner.run(program, device, DEVSIM, args=(), valgrind=True)
        logs = "\n".join(r.valgrind_logs)
        self.assertEqual((r.status, r.stdout), (99, "done\n"), logs)
        self.assertRegex(logs, r"5 bytes in 1 blocks are definitely lost")
        self.assertRegex(logs, r"by 0x[0-9A-F]+: strdup \(")
        self.assertRegex(logs, r"by 0x[0-9A-F]+: main \(leak\.c:5\)")
        if debuginfo.hidden():
            # The C library's frames name their function, not its source line.
            self.assertRegex(logs, r"strdup \(in [^)]*libc\.so[^)]*\)")


if __name__ == "__main__":
    unittest.main()
