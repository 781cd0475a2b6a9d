"""A collected file that cannot be trusted is refused with its line and
what is wrong, before anything is made; a harmless difference is read with
a warning that names its line."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from fixture import ADB_PATH, PYCACHE, BINARY, DEPLOY, DEVSIM, HERE, HOST_PATH, lab

from sim.gpu_stats import gpu_record
from vqrdeploy.fieldkit import fileformat, kitparts, replayphone
from vqrdeploy.commands import collect
from vqrdeploy.text import Failed
from vqrdeploy.android.rules import split_status, with_status


def good_parts(**texts):
    """Every part a file holds, as an Android 15 phone could print them."""
    given = {"getprop ro.build.version.release": "15\n", "getprop ro.hardware.egl": "mali\n",
             "getprop ro.product.cpu.abi": "arm64-v8a\n",
             "dumpsys gpu": "Stable Game Driver: unsupported\n\n",
             "pm list packages 2": "package:com.example.a\npackage:com.example.b\n",
             "ls -ld": "-rw-r--r-- 1 shell shell 14 2026-12-17 05:00 /data/local/tmp/gamelist.txt\n",
             "if [ -f": "com.example.a\n"}
    given.update(texts)
    parts = {}
    for label in kitparts.PARTS:
        text = next((t for start, t in given.items() if label.startswith(start)), "\n")
        if label.startswith("settings get"):
            text = "null\n"
        parts[label] = fileformat.Part(text, 0)
    return parts


class StatusThroughExecOut(unittest.TestCase):
    def test_a_command_s_output_and_status_come_back_as_it_left_them(self):
        # Through a shell, as the phone's runs them: output byte for byte,
        # without a last line feed, or ending in a line like the mark's own.
        for output, status in (("", 0), ("a", 3), ("a\n", 0), ("\n\n", 1),
                               ("x\nvqr-status 3\n", 0), ("vqr-status 7", 2)):
            with self.subTest(output=output, status=status):
                cmd = with_status("(printf '%%s' '%s'; exit %d)" % (output, status))
                answer = subprocess.run(["sh", "-c", cmd], capture_output=True,
                                        text=True).stdout
                self.assertEqual(split_status(answer), (output, status))
        # An answer cut short has no status.
        self.assertEqual(split_status("package:a\n"), ("package:a\n", None))
        self.assertEqual(split_status("a\nvqr-status 0"), ("a\nvqr-status 0", None))


class BadFiles(unittest.TestCase):
    """A collected file that cannot be trusted is refused with its line and
    what is wrong, before anything is made; a harmless difference is read
    with a warning that names its line."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_badfile_")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.good = fileformat.write("2026-12-17 05:00:00 UTC", "S1", good_parts())

    def load(self, text):
        path = os.path.join(self.tmp, "phone.txt")
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        return replayphone.load(path)

    def line_of(self, start):
        return self.good.split("\n").index(next(line for line in self.good.split("\n")
                                                if line.startswith(start))) + 1

    def test_refused_with_the_line_and_what_is_wrong(self):
        lines = self.good.split("\n")
        gpu = self.line_of("= dumpsys gpu")
        pm = self.line_of("= pm list packages 2")
        end = self.line_of("= end")
        listing = self.line_of("= settings list")
        cases = [
            ("cut inside a line", self.good[:len(self.good) // 2],
             r"line \d+: the file is cut short \(its last line has no line feed\)"),
            ("cut at a line's end", "\n".join(lines[:gpu + 1]) + "\n",
             r"line %d: the file ends inside the part for dumpsys gpu" % (gpu + 1)),
            ("cut before its end line", "\n".join(lines[:end - 1]) + "\n",
             r"line %d: the file ends with no '= end' line" % (end - 1)),
            ("a line taken out of a part", "\n".join(lines[:gpu] + lines[gpu + 1:]),
             r"line %d: the part for dumpsys gpu 2>/dev/null holds 1 line\(s\), its header says 2"
             % (gpu + 2)),
            ("a line put into a part", "\n".join(lines[:gpu + 1] + ["|more"] + lines[gpu + 1:]),
             r"line %d: expected a part's header" % (gpu + 3)),
            ("another format version", self.good.replace("velquor-collect 1;",
                                                         "velquor-collect 2;", 1),
             r"line 1: a collected file of format version 2; this scripts/deploy reads "
             r"version 1"),
            ("not a collected file", "ro.build.version.release=15\n",
             r"line 1: not a collected file"),
            ("a backslash of no escape", self.good.replace("|15\n", "|1\\5\n"),
             r"line 3: a backslash that starts neither"),
            ("bytes that are not UTF-8", self.good.replace("|15\n", "|15\xff\n").encode(
                "latin-1"), r"line 3: bytes that are not UTF-8 text"),
            ("text after the end", self.good + "= more\n", r"line %d: text after" % (end + 1)),
            ("a part taken out", "\n".join(lines[:pm - 1] + lines[pm + 2:]).replace(
                "= end; 26 parts", "= end; 25 parts"), r"line \d+: no part for pm list packages"),
            ("a package name that leaves the folder", self.good.replace(
                "|package:com.example.b", "|package:../../b"),
             r"line %d: 'package:../../b' is not a line 'package:NAME' of pm" % (pm + 2)),
            ("a setting named ..", self.good.replace(
                "= settings list global 2>/dev/null (only keys starting angle_, game_driver_, "
                "updatable_driver_); exit 0; 1 line\n|",
                "= settings list global 2>/dev/null (only keys starting angle_, game_driver_, "
                "updatable_driver_); exit 0; 1 line\n|..=1"),
             r"line %d: '..' is not a setting's name" % (listing + 1)),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with self.assertRaises(Failed) as e:
                    self.load(text)
                self.assertRegex(str(e.exception), r"^%s %s.*; " % (
                    re.escape(os.path.join(self.tmp, "phone.txt")), message))
                self.assertTrue(str(e.exception).endswith("; nothing was made"))

    def test_harmless_differences_are_read_with_a_warning(self):
        cases = [
            ("lines ending CR LF", self.good.replace("\n", "\r\n"),
             "line 1: its lines end with CR LF"),
            ("a value changed by hand", self.good.replace("|15\n", "|14\n"),
             "line %d: the parts were changed after they were collected" % self.line_of("= end")),
            ("a newer release", fileformat.write("T", "S1", good_parts(**{
                "getprop ro.build.version.release": "17\n"})),
             "line 3: Android 17 is newer than the simulated phone knows (up to 16)"),
        ]
        for name, text, warning in cases:
            with self.subTest(name):
                c, made, _ = self.load(text)
                warned = c.warnings + made.warnings
                self.assertEqual(len(warned), 1, warned)
                self.assertTrue(warned[0].startswith(warning), warned)
        self.assertEqual(self.load(self.good)[0].warnings + self.load(self.good)[1][3], [])

    def test_a_bad_file_through_deploy_is_one_line_and_makes_nothing(self):
        with open(os.path.join(self.tmp, "cut.txt"), "w") as f:
            f.write(self.good[:-40])
        self.addCleanup(lab.stop_kept, self.tmp)
        env = dict(PYCACHE, PATH=ADB_PATH + ":" + HOST_PATH, VQR_BINARY=BINARY, VQR_DEVSIM=DEVSIM)
        r = subprocess.run(["sh", DEPLOY, "plan", "--sim", "cut.txt"], env=env, cwd=self.tmp,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"\Adeploy: cut.txt line \d+: the file is cut short \(its "
                                   r"last line has no line feed\); collect it again; nothing was "
                                   r"made\n\Z")
        self.assertEqual(os.listdir(self.tmp), ["cut.txt"])
        shutil.copy(os.path.join(HERE, "phones", "android9.txt"), os.path.join(self.tmp, "p.txt"))
        first = subprocess.run(["sh", DEPLOY, "games", "--sim", "p.txt"], env=env, cwd=self.tmp,
                               capture_output=True, text=True)
        self.assertIn("made the simulated phone p.txt (", first.stderr)
        with open(os.path.join(self.tmp, "p.txt"), "a") as f:
            f.write("# a note\n")
        again = subprocess.run(["sh", DEPLOY, "games", "--sim", "p.txt"], env=env, cwd=self.tmp,
                               capture_output=True, text=True)
        self.assertEqual((again.returncode, again.stdout), (1, ""))
        self.assertEqual(again.stderr, "deploy: %s was made from another p.txt (the file changed "
                                       "since); remove that folder to replay the file afresh\n"
                         % os.path.join(self.tmp, "velquor-sim", "collected-p"))
        for name, said in (("missing.txt", "no collected file missing.txt; scripts/deploy "
                                           "collect -o missing.txt writes one"),
                           ("android99", "no simulated device profile 'android99'")):
            r = subprocess.run(["sh", DEPLOY, "plan", "--sim", name], env=env, cwd=self.tmp,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.startswith("deploy: " + said), r.stderr)


class LargeFile(unittest.TestCase):
    def lines_run(self, apps):
        """How many lines of the host side's code reading a file of apps
        records and packages runs (a count, the same on any machine)."""
        names = ["com.example.game%d" % i for i in range(apps)]
        parts = good_parts(**{"dumpsys gpu": "".join(gpu_record(n) for n in names),
                              "pm list packages 2": "".join("package:%s\n" % n for n in names)})
        data = fileformat.write("T", "S", parts).encode("utf-8")
        count = [0]
        ours = os.path.join(os.sep, "vqrdeploy", "")

        def trace(frame, event, _arg):
            if ours not in frame.f_code.co_filename:
                return None
            if event == "line":
                count[0] += 1
            return trace
        sys.settrace(trace)
        try:
            kitparts.device_of(fileformat.read(data))
        finally:
            sys.settrace(None)
        return count[0]

    def test_reading_takes_time_in_proportion_to_the_file(self):
        # Each package's record was looked for by reading the whole dump
        # again: twice the apps took four times the work.
        small, large = self.lines_run(150), self.lines_run(300)
        self.assertLess(large, 2.3 * small, (small, large))


class NamesFile(unittest.TestCase):
    def test_a_profile_s_name_is_the_profile_whatever_stands_in_the_working_folder(self):
        tmp = tempfile.mkdtemp(prefix="vqr_names_")
        self.addCleanup(shutil.rmtree, tmp)
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(tmp)
        os.mkdir("android14")
        open("odd", "w").close()
        for name, is_file in (("android14", False), ("./android14", True), ("odd", True),
                              ("phone.txt", True), ("android15", False)):
            with self.subTest(name=name):
                self.assertEqual(replayphone.names_file(name), is_file)


class Redacted(unittest.TestCase):
    def test_comments_are_blanked_and_a_link_s_target_left_out(self):
        parts = good_parts(**{
            "ls -ld": "lrwxrwxrwx 1 shell shell 24 2026-12-17 05:00 /data/local/tmp/gamelist.txt "
                      "-> /sdcard/alice/games.txt\n",
            "if [ -f": "# Alice's phone, 12 Main Street\ncom.example.a\n  # wifi: HomeNet\n"})
        out, _ = collect.redacted(parts, "S", None)
        texts = "".join(p.text for p in out.values())
        for private in ("Alice", "alice", "Main Street", "HomeNet"):
            self.assertNotIn(private, texts)
        label = next(k for k in out if k.startswith("if [ -f"))
        self.assertEqual(out[label].text, "#\ncom.example.a\n  #\n")
        label = next(k for k in out if k.startswith("ls -ld"))
        self.assertTrue(out[label].text.endswith("/data/local/tmp/gamelist.txt -> (left out)\n"))


class NotAFile(unittest.TestCase):
    def test_only_a_regular_file_of_a_collected_file_s_size_is_read(self):
        tmp = tempfile.mkdtemp(prefix="vqr_notafile_")
        self.addCleanup(shutil.rmtree, tmp)
        pipe, big = os.path.join(tmp, "pipe.txt"), os.path.join(tmp, "big.txt")
        os.mkfifo(pipe)  # no writer: reading it would wait for ever
        with open(big, "wb") as f:
            f.truncate(replayphone.MAX_SIZE + 1)
        for path, said in ((pipe, "is not a regular file"), ("/dev/zero", "is not a regular file"),
                           (big, "is over 32 MiB, which no collected file is")):
            with self.subTest(path):
                with self.assertRaises(Failed) as refused:
                    replayphone.load(path)
                self.assertIn("%s %s" % (path, said), str(refused.exception))


class Texts(unittest.TestCase):
    def test_every_text_comes_back_byte_for_byte(self):
        rng = random.Random(32)
        alphabet = b"ab \t\n\r\\|=;#x\x00\x1b\x7f\xc3\xa9\xff\x80"
        texts = [b"", b"\n", b"\n\n", b"no line feed", b"|= end; 1 parts\n"] + [
            bytes(rng.choice(alphabet) for _ in range(rng.randrange(40))) for _ in range(300)]
        for data in texts:
            text = data.decode("utf-8", "surrogateescape")
            parts = {"p": fileformat.Part(text, 3)}
            serial = text.replace("\n", " ")
            written = fileformat.write("T", serial, parts)
            back = fileformat.read(written.encode("utf-8", "surrogateescape"))
            self.assertEqual(back.serial, serial)
            self.assertEqual(back.parts["p"].text.encode("utf-8", "surrogateescape"), data)
            self.assertEqual((back.parts["p"].status, back.warnings), (3, []))
            self.assertEqual(written.count("\r"), 0)


class MadeOf(unittest.TestCase):
    """What the simulated phone of a file is made of, part by part."""

    def made(self, **texts):
        parts = good_parts(**texts)
        c = fileformat.read(fileformat.write("T", "S", parts).encode())
        return kitparts.device_of(c)

    def test_packages_launches_user_and_listing(self):
        args, form, listing_fails, _ = self.made(**{
            "pm list packages -3": "package:com.example.a\n",
            "dumpsys game": "*Dump GameManagerService*\n No intervention found for package "
                            "com.example.a\n\n[Name:com.example.b Modes: {}]\n",
            "dumpsys gpu": "appPackageName = com.example.b\ndriverVersionCode = 0\n"
                           "angleInUse = 1\n\nappPackageName = com.example.a\nangleInUse = 0\n",
            "id -u": "0\n", "getprop ro.gfx.driver.0": "\n"})
        self.assertEqual(args["packages"], {"com.example.a": "user game",
                                            "com.example.b": "game modes"})
        self.assertEqual(args["launch"], {"com.example.a": "native", "com.example.b": "angle"})
        self.assertEqual(args["rooted"], "adbd")
        self.assertNotIn("ro.gfx.driver.0", args["props"])
        self.assertEqual((form, listing_fails), (b"com.example.a\n", False))
        self.assertIsNone(self.made(**{"id -u": "2000\n"})[0]["rooted"])
        # pm listing nothing is a part of no lines, as collect writes it: read,
        # not refused as edited.
        empty = self.made(**{"pm list packages 2": "", "pm list packages -3": ""})[0]
        self.assertEqual(empty["packages"], {})

    def test_a_phone_s_own_odd_lines_are_passed_over_a_file_s_refused(self):
        # plan reads the parts from the phone itself: a line pm or the
        # listing holds that no file of collect's would is noise there.
        parts = good_parts(**{"pm list packages 2": "Warning: slow\npackage:com.example.a\n"})
        parts[kitparts.LISTING].text = "angle_x:y=1\nangle_z=2\n"
        c = fileformat.Collected(None, "S", False, parts)
        args = kitparts.device_of(c, strict=False).device
        self.assertEqual(args["packages"], {"com.example.a": "system"})
        self.assertEqual(args["settings"], {"angle_z": b"2"})
        with self.assertRaisesRegex(fileformat.Bad, "'Warning: slow' is not a line"):
            kitparts.device_of(c)

    def test_a_failed_listing_fails_on_the_replay_too(self):
        parts = good_parts()
        parts[kitparts.LISTING].status = 20
        made = kitparts.device_of(fileformat.read(fileformat.write("T", "S", parts).encode()))
        self.assertTrue(made.listing_fails)
        dev = replayphone.device(os.path.join(tempfile.mkdtemp(prefix="vqr_made_"), "d"), made)
        self.addCleanup(shutil.rmtree, os.path.dirname(dev.root))
        with open(os.path.join(dev.state, "settings_list")) as f:
            self.assertEqual(f.read(), "fails")

    def test_what_stands_at_the_game_list_path(self):
        for listed, form in (("-rw-r--r-- 1 shell shell 14 x\n", b"com.example.a\n"),
                             ("lrwxrwxrwx 1 shell shell 9 x -> /sdcard/g\n",
                              ("link", "gamelist.txt.target")),
                             ("drwxr-xr-x 2 shell shell 40 x\n", "folder"),
                             ("prw-r--r-- 1 shell shell 0 x\n", "pipe"),
                             ("?rw-r--r-- 1 shell shell 0 x\n", "pipe"), ("", None)):
            with self.subTest(listed):
                self.assertEqual(self.made(**{"ls -ld": listed})[1], form)

    def test_null_is_unset_unless_the_listing_has_it(self):
        parts = good_parts()
        label = next(k for k in parts if k.startswith("settings list"))
        parts[label].text = "updatable_driver_production_opt_in_apps=null\nangle_x=1\n"
        args = kitparts.device_of(fileformat.read(fileformat.write("T", "S", parts).encode()))[0]
        self.assertEqual(args["settings"], {"updatable_driver_production_opt_in_apps": b"null",
                                            "angle_x": b"1"})
