"""The English line under each of the tool's Indonesian lines, and the
reason a game list that exists gave the tool no name."""

import unittest

from vqrdeploy import explain

# The tool's console, with one of each line it prints in Indonesian.
CONSOLE = """Gagal buka /data/local/tmp/gamelist.txt
gamelist.txt kosong / tidak ditemukan.
[!] ANGLE pkgs/values count mismatch (65 vs 64) -- BATAL apply, fallback semua ke native
[+] VQR applied for Android 14. Log: /sdcard/tapu_vqr.log
[!] Device ini TIDAK punya Updatable Game Driver (ro.gfx.driver.0/1 kosong).
    Game Driver opt-in DI-SKIP total -- ANGLE tetap dicoba independen.
[i] Device ini sudah pakai ANGLE sebagai driver sistem default -- per-app selection tidak relevan.
"""
ENGLISH = ['"Could not open /data/local/tmp/gamelist.txt"', '"gamelist.txt empty / not found"',
           "the 65 packages and 64 values", '"This device does NOT have an updatable game driver',
           '"Game driver opt-in SKIPPED entirely', '"This device already uses ANGLE']


class Explain(unittest.TestCase):
    def test_each_indonesian_line_is_kept_and_followed_by_one_english_line(self):
        out = explain.annotate(CONSOLE, b"").split("\n")
        # The tool's lines stay as they are, in their order.
        self.assertEqual([line for line in out if not line.startswith(explain.PREFIX)],
                         CONSOLE.split("\n"))
        english = [(out[i - 1], line) for i, line in enumerate(out)
                   if line.startswith(explain.PREFIX)]
        self.assertEqual(len(english), len(ENGLISH))
        for (tool_line, line), said in zip(english, ENGLISH):
            self.assertIn(said, line, tool_line)
        self.assertFalse(explain.annotate("[+] VQR applied for Android 14. Log: x\n"
                                          "Gagal buka\n").count(explain.PREFIX))

    def test_an_empty_list_gets_its_reason_from_the_list_itself(self):
        line = "gamelist.txt kosong / tidak ditemukan."
        cases = [
            (b"", "(the file is empty)"),
            (b"\n# mine\n   \n", "(it holds only blank lines and # comments)"),
            (b"# mine\ncom.example game\n" + b"x" * 200 + b"\n",
             "(line 2: not a package name; line 3: longer than 159 characters"),
            (b"".join(b"bad%d\n" % i for i in range(7)),
             "line 5: not a package name; and 2 more)"),
            (None, "holds no package name; the run"),
        ]
        for data, said in cases:
            with self.subTest(data=data):
                self.assertIn(said, explain.english(line, data))
        # The list is read only when the tool found it empty.
        asked = []
        explain.annotate("Gagal buka x\n", lambda: asked.append(1))
        self.assertEqual(asked, [])


if __name__ == "__main__":
    unittest.main()
