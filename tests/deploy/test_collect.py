"""scripts/deploy --collect and --sim FILE: a phone's state taken into one
file without changing the phone, redacted for sharing, and replayed as a
simulated phone that plans and runs as the phone itself does."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from fixture import (AWKWARD, BACKEND, BINARY, DEPLOY, DEVSIM, SETTING_KEYS, WRITES, DeployCase,
                     profiles, simdevice)

READ_TOOLS = ("getprop", "dumpsys", "pm")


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
        settings["angle_debug_package"] = "org.example.angle\xff\x01"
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
        reads = [c for c in self.calls() if c != ["devices"] and "get-state" not in c]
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
