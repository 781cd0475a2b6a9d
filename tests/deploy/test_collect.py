"""scripts/deploy collect and --sim FILE: a phone's state taken into one
file without changing the phone, redacted for sharing, and replayed as a
simulated phone that plans as the phone itself does and takes every deploy
command."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from fixture import (ADB_PATH, PYCACHE, AWKWARD, HERE, HOST_PATH, BACKEND, BINARY, DEPLOY, DEVSIM,
                     SETTING_KEYS, WRITES, DeployCase, lab, profiles, run_plan_table, simdevice)

from vqrdeploy.fieldkit import fileformat

READ_TOOLS = ("getprop", "dumpsys", "pm", "id")


def plan_core(stdout):
    """A plan's output without what names the phone or the moment (the
    commands it gives name the phone as it is reached: --sim FILE or not)."""
    out = re.sub(r"(?m)^(=== .*| Date +: .*)\n", "", stdout)
    out = re.sub(r"(scripts/deploy [a-z-]+) --sim ('[^']*'|\S+)", r"\1", out)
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
        listed = os.path.join(self.folder(serial), "fs", simdevice.GAME_LIST.lstrip("/"))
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
        r = self.deploy({"R1": phone}, "collect", "-o", "r1.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "=== %s\ncollected: r1.txt\n"
                                   "replay it: scripts/deploy plan --sim r1.txt\n"
                         % self.serial("R1"))
        self.assertEqual((dev.settings(), dev.props()), before)
        for call in self.calls():
            self.assertNotIn("push", call)
            self.assertIsNone(WRITES.search(" ".join(call)), call)
        reads = [c for c in self.calls() if c[:1] != ["devices"] and "get-state" not in c]
        self.assertEqual([c[2] for c in reads], ["exec-out"])
        for call in dev.calls()[first:]:
            self.assertTrue(call[1] in READ_TOOLS or call[1:3] in (["settings", "get"],
                                                                    ["settings", "list"]), call)

        on_phone = self.deploy({"R1": phone}, "plan")
        replayed = subprocess.run(["sh", DEPLOY, "plan", "--sim", "r1.txt"], cwd=self.tmp,
                                  env=dict(self.env(), VQR_PHONE_USERLAND=""),
                                  capture_output=True, text=True)
        self.assertEqual(replayed.returncode, 0, replayed.stderr)
        self.assertIn("made the simulated phone r1.txt (", replayed.stderr)
        self.assertEqual(plan_core(replayed.stdout), plan_core(on_phone.stdout))
        kept = sim_state(os.path.join(self.tmp, "velquor-sim", "collected-r1", "sim"))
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
        r = self.deploy({serial: phone}, "collect", "--redact", "-o", "shared.txt",
                        self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("redacted: ", r.stdout)
        with open(os.path.join(self.tmp, "shared.txt"), encoding="utf-8",
                  errors="surrogateescape") as f:
            text = f.read()
        self.assertEqual(text.split("\n")[1], fileformat.REDACTED)
        # For whoever reads it: what wrote it, and the names it kept.
        self.assertRegex(text.split("\n")[2], r"^# written by velquor \S+ \(commit \S+\)$")
        self.assertEqual(text.split("\n")[3], "# redacted with the game list's names (kept as "
                                               "they are): " + ", ".join(listed))
        self.assertTrue(text.split("\n")[4].startswith("# redacted also: the game list's "
                                                        "comments are blanked"))
        with open(os.path.join(dev.state, "gpu.txt")) as f:
            names = set(re.findall(r"(?m)^appPackageName = (\S+)$", f.read()))
        names |= set(profiles.load("default")["packages"])
        names |= {n for v in dev.settings().values() for n in re.findall(r"[\w.]+\.[\w.]+", v)}
        names |= {"com.android.systemui", "com.google.android.apps.nexuslauncher"}
        self.assertGreater(len(names - set(listed)), 100)
        for name in sorted(names - set(listed)) + [self.serial(serial)]:
            self.assertIsNone(re.search(r"(?<![\w.])%s(?![\w])" % re.escape(name), text), name)
        for kept in ("|appPackageName = com.tencent.ig\n", "|appPackageName = com.supercell.",
                     "|package:com.netease.newgame\n"):
            self.assertTrue(kept in text, kept)

        alone = self.deploy({serial: phone}, "collect", self.gamelist)
        self.assertEqual(alone.returncode, 2)
        self.assertIn("collect takes a game list only with --redact", alone.stderr)
        on_phone = self.deploy({serial: phone}, "plan", self.gamelist)
        replayed = subprocess.run(["sh", DEPLOY, "plan", "--sim", "shared.txt", self.gamelist],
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
        # The apps outside the list that lose a setting are named as the file names them.
        self.assertEqual(plan_core(replayed.stdout).split("\nwould force-stop: ", 1)[1],
                         plan_core(on_phone.stdout).split("\nwould force-stop: ", 1)[1])


class ReplayedPhone(unittest.TestCase):
    """Every deploy command on the simulated phone of a kept collected file."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_replayed_")
        self.addCleanup(shutil.rmtree, self.tmp)
        self.addCleanup(lab.stop_kept, self.tmp)
        for kept, name in (("android13-odd-settings", "odd"), ("android14-xiaomi", "mi")):
            shutil.copy(os.path.join(HERE, "phones", kept + ".txt"),
                        os.path.join(self.tmp, name + ".txt"))

    def deploy(self, *args, phone="odd.txt"):
        env = dict(PYCACHE, PATH=ADB_PATH + ":" + HOST_PATH, VQR_BINARY=BINARY, VQR_DEVSIM=DEVSIM)
        r = subprocess.run(["sh", DEPLOY, args[0], "--sim", phone] + list(args[1:]), env=env,
                           cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_run_status_games_trial_and_restore(self):
        state = os.path.join(self.tmp, "velquor-sim", "collected-odd", "sim")
        ran = self.deploy("run")
        before = sim_state(state)
        self.assertEqual(before[1], "skiavkthreaded")
        status = self.deploy("status")
        self.assertRegex(status, r"(?m)^com\.example\.angle +angle +opt-in +ANGLE in use$")
        self.assertIn("com.example.vulkan\n", self.deploy("games"))
        trial = self.deploy("try-angle", "--wait", "1", phone="mi.txt")
        # Only a game whose record in the file says ANGLE was in use loads it.
        self.assertRegex(trial, r"(?m)^com\.example\.gles +- +no ANGLE +native$")
        self.assertRegex(trial, r"(?m)^com\.example\.angle +- +already on ANGLE \(not started\) "
                                r"+angle$")
        backup = re.search(r"^backup: (\S+)$", ran, re.M).group(1)
        self.deploy("restore", backup)
        settings, backend = sim_state(state)
        with open(os.path.join(self.tmp, "odd.txt"), "rb") as f:
            c = fileformat.read(f.read())
        self.assertEqual(settings["game_driver_opt_in_apps"], "  two\nlines, spaced  ")
        self.assertEqual(settings["updatable_driver_production_opt_in_apps"], "null")
        self.assertEqual(settings["angle_gl_driver_selection_values"], "")
        self.assertFalse(backend)
        self.assertFalse(c.redacted)


class CollectedFileWhere(DeployCase):
    """Where the collected file goes: never over another phone's file, and
    never renamed over what -o names unless that is a plain file."""

    def test_phones_collected_at_once_each_keep_their_own_file(self):
        # Redacted, every phone's serial is the same stand-in: one name, one
        # second, three phones.
        phones = {n: self.sim_phone(n, p) for n, p in
                  (("A", "android13"), ("B", "android14"), ("C", "android15"))}
        r = self.deploy(phones, "collect", "--redact")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        paths = re.findall(r"(?m)^collected: (\S+)$", r.stdout)
        self.assertEqual(len(set(paths)), 3, r.stdout)
        releases = []
        for path in paths:
            with open(os.path.join(self.tmp, path)) as f:
                releases += re.findall(r"(?m)^= getprop ro\.build\.version\.release.*\n\|(.*)$",
                                       f.read())
        self.assertEqual(sorted(releases), ["13", "14", "15"])

    def test_o_writes_into_what_stands_there_and_never_over_the_game_list(self):
        phones = {"P": self.sim_phone("P", "android15")}
        target = os.path.join(self.tmp, "target.txt")
        link = os.path.join(self.tmp, "link.txt")
        device = os.path.join(self.tmp, "null")
        fifo = os.path.join(self.tmp, "fifo")
        with open(target, "w") as f:
            f.write("old\n")
        os.symlink(target, link)
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.mkfifo(fifo)
        # A link: the file it names takes the text; the link stays a link.
        r = self.deploy(phones, "collect", "-o", link)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.islink(link))
        with open(target) as f:
            self.assertTrue(f.read().startswith(fileformat.MAGIC), "the link's file is not written")
        # The command printed to replay it is one to copy as it stands.
        r = self.deploy(phones, "collect", "-o", "my phone.txt")
        self.assertIn("\nreplay it: scripts/deploy plan --sim 'my phone.txt'\n", r.stdout)
        # A device stays the device.
        r = self.deploy(phones, "collect", "-o", device)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))
        # A pipe no program reads is refused, not waited on for ever.
        r = self.deploy(phones, "collect", "-o", fifo)
        self.assertEqual(r.returncode, 1)
        self.assertIn("could not write %s: no program reads that pipe" % fifo, r.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        # The game list given in the same command is never replaced.
        with open(self.gamelist) as f:
            games = f.read()
        r = self.deploy(phones, "collect", "--redact", "-o", self.gamelist, self.gamelist)
        self.assertEqual(r.returncode, 2)
        self.assertIn("is the game list given", r.stderr)
        with open(self.gamelist) as f:
            self.assertEqual(f.read(), games)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".collect-")], [])

    def test_o_a_link_to_standard_output_prints_the_file(self):
        # As -o /dev/stdout is, without going near the machine's /dev.
        out = os.path.join(self.tmp, "stdout")
        os.symlink("/proc/self/fd/1", out)
        self.attach({"P": self.sim_phone("P", "android15")})
        r = subprocess.run(["sh", DEPLOY, "collect", "-o", out], env=self.env(),
                           cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.islink(out))
        head, _, tail = r.stdout.partition("collected: %s\n" % out)
        self.assertIn("\n" + fileformat.MAGIC, "\n" + head)
        self.assertTrue(tail.startswith("replay it: "), r.stdout)
