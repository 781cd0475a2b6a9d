"""The game list checked on the computer with the tool's own rules, in
process, and held against what the host build of the tool takes from the
same bytes."""

import os
import re
import shutil
import tempfile
import unittest

from fixture import BINARY, DEVSIM
from sim import replay, simdevice
from vqrdeploy.phone import phonelist
from vqrdeploy.android.rules import PKGS, check_game_list, game_names

LONG = "com.example." + "l" * 150          # 162 characters: cut to 159, still a name
FULL = ["com.example.p%02d%s" % (i, "x" * 140) for i in range(30)]   # 155 characters each

# (what it shows, the list, the names the tool takes, the problems as (line, kind)).
CASES = [
    ("comments, blanks, CR LF, blanks around, a BOM",
     b"\xef\xbb\xbfcom.a\r\n  # note\n\t\n \tcom.b \t\r\n#com.c\ncom.d # remark\n",
     ["com.a", "com.b"], [(6, "not-a-name")]),
    ("app names, not package names", b"Free Fire\nPUBG MOBILE\ncom\n.com.a\ncom..a\n1com.a\n",
     [], [(n, "not-a-name") for n in range(1, 7)]),
    ("a repeat is taken twice", b"com.a\ncom.b\ncom.a\ncom.a\n",
     ["com.a", "com.b", "com.a", "com.a"], [(3, "repeat"), (4, "repeat")]),
    ("a last line without a line feed, and one cut at a NUL", b"com.a\x00junk\ncom.b",
     ["com.a", "com.b"], []),
    ("a CR inside a line's end is no blank", b"com.a\r \r\ncom.b\n",
     ["com.b"], [(1, "not-a-name")]),
    ("an overlong line is cut to 159", (LONG + "\n" + "x" * 200 + "\n").encode(),
     [LONG[:159]], [(1, "too-long"), (2, "not-a-name")]),
    ("exactly 159 characters is whole", ("com.x." + "y" * 153 + "\n").encode(),
     ["com.x." + "y" * 153], []),
    ("a name beyond what a list setting holds is skipped", ("\n".join(FULL) + "\ncom.z\n").encode(),
     FULL[:26] + ["com.z"], [(n, "lists-full") for n in range(27, 31)]),
    ("the tool stops after 64 names",
     ("".join("com.g%d\n" % i for i in range(64)) + "# end\n\ncom.late\nnot a name\n").encode(),
     ["com.g%d" % i for i in range(64)], [(67, "beyond"), (68, "beyond")]),
    ("empty", b"", [], []),
]


class CheckGameList(unittest.TestCase):
    def test_names_and_problems(self):
        for what, data, names, problems in CASES:
            with self.subTest(what):
                got, found = check_game_list(data)
                self.assertEqual(got, names)
                self.assertEqual([(p.line, p.kind) for p in found], problems)
                # Text read with surrogateescape gives the same answer.
                self.assertEqual(check_game_list(data.decode("utf-8", "surrogateescape")),
                                 (got, found))

    def test_reasons_name_the_line_and_what_the_tool_does(self):
        _, found = check_game_list((LONG + "\ncom.a\nx\ncom.a\n" + "y" * 170 + "\n").encode())
        cut = "longer than 159 characters: the tool keeps only the first 159"
        self.assertEqual([(p.line, p.reason, p.text) for p in found], [
            (1, cut, LONG[:159]),
            (3, "not a package name", "x"),
            (4, "listed already on line 2: the tool takes it twice", "com.a"),
            (5, cut + "; not a package name", "y" * 159)])

    def test_game_names_takes_each_once(self):
        self.assertEqual(game_names("com.b\ncom.a\ncom.b\nnope\n"), ["com.b", "com.a"])


class BackupLine(unittest.TestCase):
    """The phone's game list as a backup line holds it, and back."""

    def test_every_form_comes_back_and_other_lines_are_refused(self):
        for found, text in [
                (("file", b"\x00a\xff\xc3\xa9\r\n\"\\"),
                 'gamelist file "\\u0000a\\udcff\\u00e9\\r\\n\\"\\\\"'),
                (("file", b""), 'gamelist file ""'), ((None, None), "gamelist none"),
                (("link", 'my "games"'), 'gamelist link "my \\"games\\""'),
                (("folder", None), "gamelist folder"),
                (("special file", None), "gamelist special-file")]:
            with self.subTest(text):
                self.assertEqual(phonelist.line(found), text)
                self.assertEqual(phonelist.parse(text[len("gamelist "):]), found)
        for words in ("file nope", "file 3", "folder x", "bogus", "link", "none \"\""):
            with self.subTest(words):
                self.assertIsNone(phonelist.parse(words))


@unittest.skipUnless(replay.available(), replay.UNAVAILABLE)
class AgainstTheTool(unittest.TestCase):
    """Every case run by the tool: it writes the names it took, in order, to
    the ANGLE pair on a phone without statistics, and says which lines it
    skipped."""

    def test_the_tool_takes_the_same_names_and_skips_the_same_lines(self):
        work = tempfile.mkdtemp(prefix="vqr_listcheck_")
        self.addCleanup(shutil.rmtree, work)
        for what, data, names, _ in CASES:
            with self.subTest(what):
                root = os.path.join(work, str(len(os.listdir(work))))
                simdevice.Device(root, simdevice.Phone(props={"ro.build.version.release": b"14"}))
                r = replay.run(root, data, BINARY, DEVSIM)
                self.assertEqual(r["settings"].get(PKGS), ",".join(names) or None)
                said = re.findall(r"(?m)^\[!\] gamelist.txt line (\d+) skipped: (.*)$",
                                  r["console"])
                skipped = [(str(p.line), p.reason.split("; ")[-1]) for p in
                           check_game_list(data)[1] if p.kind in ("not-a-name", "lists-full")]
                self.assertEqual(said, skipped)


if __name__ == "__main__":
    unittest.main()
