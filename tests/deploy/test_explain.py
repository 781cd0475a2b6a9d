"""The English line under each of the tool's Indonesian lines, and the
reason a game list that exists gave the tool no name."""

import glob
import os
import re
import unittest

from vqrdeploy.shown import explain

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
PRINTED = re.compile(r'\bf?printf\s*\(\s*(?:stderr\s*,\s*)?((?:"(?:[^"\\]|\\.)*"\s*)+)')


def tool_lines():
    """Every line the tool's sources print with printf or fprintf, its
    arguments filled in (a number, a path) as a run would."""
    lines = []
    for path in sorted(glob.glob(os.path.join(SRC, "*.cpp"))):
        with open(path) as f:
            text = f.read()
        for m in PRINTED.finditer(text):
            fmt = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1)))
            fmt = fmt.encode().decode("unicode_escape")
            sample = re.sub(r"%d", "64", re.sub(r"%s", "/data/local/tmp/gamelist.txt", fmt))
            lines += [line for line in sample.split("\n") if line]
    return lines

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

    def test_each_english_line_still_meets_a_line_the_tool_prints(self):
        # From the tool's own sources, not a copy: a tool line changed
        # without its entry here would lose its English line unseen.
        printed = tool_lines()
        self.assertGreater(len(printed), 10)
        for key, _ in explain.TABLE:
            with self.subTest(key=key):
                self.assertTrue([line for line in printed if re.fullmatch(key, line)],
                                "no line the tool prints matches it")
        # And each Indonesian line the tool prints has its English line.
        for line in printed:
            if re.search(r"\b(Gagal|kosong|BATAL|TIDAK|sudah|tetap)\b", line):
                with self.subTest(line=line):
                    self.assertTrue(explain.english(line, b""), "no English line for it")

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
