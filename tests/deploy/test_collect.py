"""scripts/deploy --collect and --sim FILE: a phone's state taken into one
file without changing the phone, redacted for sharing, and replayed as a
simulated phone that plans and runs as the phone itself does."""

import contextlib
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from fixture import (AWKWARD, run_plan_table, BACKEND, BINARY, DEPLOY, DEVSIM, SETTING_KEYS, WRITES, DeployCase,
                     profiles, runner, simdevice)

from vqrdeploy import cli, fieldkit, fieldparts, simfile, simphone
from vqrdeploy.adbio import Failed
from vqrdeploy.commands.collect import read_parts
from vqrdeploy.commands.plan import changes
from vqrdeploy.predict import predict

READ_TOOLS = ("getprop", "dumpsys", "pm", "id")


def plan_core(stdout):
    """A plan's output without what names the phone or the moment."""
    out = re.sub(r"(?m)^(=== .*| Date +: .*)\n", "", stdout)
    return re.sub(r"read at \d\d:\d\d:\d\d UTC", "read at T", out)


def sim_state(folder):
    dev = simdevice.Device.open(folder)
    settings = dev.settings()
    return {k: settings.get(k) for k in SETTING_KEYS}, dev.props().get(BACKEND)


class Collect(DeployCase):
    def awkward_phone(self, serial):
        """The default profile's phone (95 records, an earlier run's settings)
        with values that only an exact copy keeps: the text "null", a line
        feed, quotes, a trailing comma, non-UTF-8 bytes."""
        settings = dict(profiles.load("default")["settings"], **AWKWARD)
        settings["angle_debug_package"] = b"org.example.angle\xff\x01"
        phone = self.sim_phone(serial, "default", settings=settings, on_stop={})
        listed = os.path.join(self.adb_dir, serial, "fs", simdevice.GAME_LIST.lstrip("/"))
        os.makedirs(os.path.dirname(listed))
        with open(os.path.join(profiles.PROFILE_DIR, "default-gamelist.txt")) as f:
            text = f.read()
        with open(listed, "w") as f:
            f.write(text)
        return phone

    def test_collect_only_reads_and_its_file_plans_as_the_phone(self):
        phone = self.awkward_phone("R1")
        dev = self.sims["R1"]
        before = (dev.settings(), dev.props())
        first = len(dev.calls())
        r = self.deploy({"R1": phone}, "--collect", "-o", "r1.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "=== R1\ncollected: r1.txt\n"
                                   "replay it: scripts/deploy --sim r1.txt --plan\n")
        self.assertEqual((dev.settings(), dev.props()), before)
        for call in self.calls():
            self.assertNotIn("push", call)
            self.assertIsNone(WRITES.search(" ".join(call)), call)
        reads = [c for c in self.calls() if c[:1] != ["devices"] and "get-state" not in c]
        self.assertEqual([c[2] for c in reads], ["exec-out"])
        for call in dev.calls()[first:]:
            self.assertTrue(call[1] in READ_TOOLS or call[1:3] in (["settings", "get"],
                                                                    ["settings", "list"]), call)

        on_phone = self.deploy({"R1": phone}, "--plan")
        replayed = subprocess.run(["sh", DEPLOY, "--sim", "r1.txt", "--plan"], cwd=self.tmp,
                                  env=dict(self.env(), VQR_PHONE_USERLAND=""),
                                  capture_output=True, text=True)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)
        self.assertIn("made the simulated phone sim-r1", replayed.stderr)
        self.assertEqual(plan_core(replayed.stdout), plan_core(on_phone.stdout))
        kept = sim_state(os.path.join(self.tmp, "velquor-sim", "collected-r1", "sim-r1", "sim"))
        self.assertEqual(kept, ({k: before[0].get(k) for k in SETTING_KEYS},
                                before[1].get(BACKEND)))


    def test_redacted_file_names_only_the_listed_games_and_plans_them_the_same(self):
        serial = "R2-0123456789"
        phone = self.awkward_phone(serial)
        dev = self.sims[serial]
        listed = ["com.tencent.ig", "com.supercell.clashofclans", "com.netease.newgame",
                  "com.example.unknown"]
        with open(self.gamelist, "w") as f:
            f.write("# mine\n" + "\n".join(listed) + "\n")
        r = self.deploy({serial: phone}, "--collect", "--redact", "-o", "shared.txt",
                        self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("redacted: ", r.stdout)
        with open(os.path.join(self.tmp, "shared.txt"), encoding="utf-8",
                  errors="surrogateescape") as f:
            text = f.read()
        self.assertEqual(text.split("\n")[1], fieldkit.REDACTED)
        with open(os.path.join(dev.state, "gpu.txt")) as f:
            names = set(re.findall(r"(?m)^appPackageName = (\S+)$", f.read()))
        names |= set(profiles.load("default")["packages"])
        names |= {n for v in dev.settings().values() for n in re.findall(r"[\w.]+\.[\w.]+", v)}
        names |= {"com.android.systemui", "com.google.android.apps.nexuslauncher"}
        self.assertGreater(len(names - set(listed)), 100)
        for name in sorted(names - set(listed)) + [serial]:
            self.assertIsNone(re.search(r"(?<![\w.])%s(?![\w])" % re.escape(name), text), name)
        for kept in ("|appPackageName = com.tencent.ig\n", "|appPackageName = com.supercell.",
                     "|package:com.netease.newgame\n"):
            self.assertTrue(kept in text, kept)

        on_phone = self.deploy({serial: phone}, "--plan", self.gamelist)
        replayed = subprocess.run(["sh", DEPLOY, "--sim", "shared.txt", "--plan", self.gamelist],
                                  cwd=self.tmp, env=dict(self.env(), VQR_PHONE_USERLAND=""),
                                  capture_output=True, text=True)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)

        # What the run writes names only the listed games; what it leaves
        # holds stand-ins.
        changed = {k: after for k, (before, after) in run_plan_table(on_phone.stdout).items()
                   if before != after}
        self.assertIn("com.tencent.ig", changed["updatable_driver_production_opt_in_apps"])
        rows = run_plan_table(replayed.stdout)
        self.assertEqual({k: rows[k][1] for k in changed}, changed)
        self.assertEqual(plan_core(replayed.stdout).split("(* the run changes it)\n", 1)[1],
                         plan_core(on_phone.stdout).split("(* the run changes it)\n", 1)[1])


class RoundTrip(unittest.TestCase):
    """On every profile's simulated phone, its collected file replays with
    the same plan (what the phone reads, and the run on it predicted), and a
    run on the replay writes what it writes on the phone. In-process, as
    --plan, --collect and --sim do it, each phone behind the stand-in adb."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_roundtrip_")
        self.addCleanup(shutil.rmtree, self.tmp)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["VELQUOR_SIM_DIR"] = self.tmp

    def plan(self, name):
        """The phone's folder and its plan."""
        serial = simphone.attach(name, BINARY, DEVSIM)[0]
        before, r, source, _ = predict(serial, None, BINARY, DEVSIM)
        stopped = [c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]]
        return (os.path.join(os.environ["FAKE_ADB_DIR"], serial),
                (before, changes(before, r), stopped, source, r["status"], r["console"]))

    def run_on(self, folder):
        """What the tool's run writes on the simulated phone in that folder."""
        dev = simdevice.Device.open(os.path.join(folder, "sim"))
        gamelist = simdevice.form_at(os.path.join(folder, "fs", "data/local/tmp/gamelist.txt"))
        r = runner.run(BINARY, dev, DEVSIM, gamelist=gamelist, merged=True)
        return r.status, {k: r.settings.get(k) for k in SETTING_KEYS}, r.props.get(BACKEND)

    def test_every_profile_plans_and_runs_the_same_from_its_collected_file(self):
        for name in profiles.names():
            with self.subTest(profile=name):
                with contextlib.redirect_stderr(io.StringIO()):
                    phone, planned = self.plan(name)
                path = os.path.join(self.tmp, name + ".txt")
                serial = os.path.basename(phone)
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(fieldkit.write("T", serial, read_parts(serial)))
                with contextlib.redirect_stderr(io.StringIO()):
                    replay, replayed = self.plan(path)
                self.assertNotEqual(replay, phone)
                self.assertEqual(replayed, planned)
                ran = self.run_on(replay)
                self.assertEqual(ran[0], 0, ran)
                self.assertTrue(ran[2], ran)
                # Whether the phone refuses the shell's writes is not in the
                # file (it could be learnt only by writing): the replay takes
                # them, as stock Android does.
                if not profiles.load(name).get("settings_refused"):
                    self.assertEqual(ran, self.run_on(phone))


PHONES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "phones")


class KeptPhones(unittest.TestCase):
    """The phones kept in tests/deploy/phones: each collected file plans on
    its replay as its .plan file says (the plan's output without its === line,
    the report's date and the time the statistics were read)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_phones_")
        self.addCleanup(shutil.rmtree, self.tmp)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.update(VELQUOR_SIM_DIR=self.tmp, VQR_BINARY=BINARY, VQR_DEVSIM=DEVSIM)

    def test_each_kept_phone_plans_as_its_plan_file_says(self):
        names = sorted(f[:-4] for f in os.listdir(PHONES) if f.endswith(".txt"))
        self.assertGreaterEqual(len(names), 4)
        for name in names:
            with self.subTest(phone=name):
                c, made, _ = simfile.load(os.path.join(PHONES, name + ".txt"))
                self.assertEqual(c.warnings + made[3], [])
                out = io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                    status = cli.main(["--sim", os.path.join(PHONES, name + ".txt"), "--plan"])
                self.assertEqual(status, 0)
                with open(os.path.join(PHONES, name + ".plan")) as f:
                    self.assertEqual(plan_core(out.getvalue()), f.read())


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
    for label in fieldparts.PARTS:
        text = next((t for start, t in given.items() if label.startswith(start)), "\n")
        if label.startswith("settings get"):
            text = "null\n"
        parts[label] = fieldkit.Part(text, 0)
    return parts


class BadFiles(unittest.TestCase):
    """A collected file that cannot be trusted is refused with its line and
    what is wrong, before anything is made; a harmless difference is read
    with a warning that names its line."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_badfile_")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.good = fieldkit.write("2026-12-17 05:00:00 UTC", "S1", good_parts())

    def load(self, text):
        path = os.path.join(self.tmp, "phone.txt")
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        return simfile.load(path)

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
            ("a newer release", fieldkit.write("T", "S1", good_parts(**{
                "getprop ro.build.version.release": "17\n"})),
             "line 3: Android 17 is newer than the simulated phone knows (up to 16)"),
        ]
        for name, text, warning in cases:
            with self.subTest(name):
                c, made, _ = self.load(text)
                warned = c.warnings + made[3]
                self.assertEqual(len(warned), 1, warned)
                self.assertTrue(warned[0].startswith(warning), warned)
        self.assertEqual(self.load(self.good)[0].warnings + self.load(self.good)[1][3], [])

    def test_a_bad_file_through_deploy_is_one_line_and_makes_nothing(self):
        with open(os.path.join(self.tmp, "cut.txt"), "w") as f:
            f.write(self.good[:-40])
        env = {"PATH": "/usr/bin:/bin", "VQR_BINARY": BINARY, "VQR_DEVSIM": DEVSIM}
        r = subprocess.run(["sh", DEPLOY, "--sim", "cut.txt", "--plan"], env=env, cwd=self.tmp,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"\Adeploy: cut.txt line \d+: the file is cut short \(its "
                                   r"last line has no line feed\); collect it again; nothing was "
                                   r"made\n\Z")
        self.assertEqual(os.listdir(self.tmp), ["cut.txt"])
        for name, said in (("missing.txt", "no collected file missing.txt; scripts/deploy "
                                           "--collect -o missing.txt writes one"),
                           ("android99", "no simulated device profile 'android99'")):
            r = subprocess.run(["sh", DEPLOY, "--sim", name, "--plan"], env=env, cwd=self.tmp,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.startswith("deploy: " + said), r.stderr)
