"""Phones older than the tool serves (Android 8.1 and before): every command
that would change one refuses it before the backup and the push and says
why; plan and status say so first and then show what they can; collect still
works; among several phones the old one is a row of the summary."""

import os
import re
import subprocess

from fixture import DEPLOY, DeployCase
from test_many import summary

REFUSED_81 = "the tool needs Android 9 (API 28) or later; this phone runs Android 8.1 (API 27)"
# What only a command that changes the phone asks of it.
CHANGES = ("settings put", "settings delete", "setprop", "--execute", "am force-stop",
           "ctl.restart")


class OldPhones(DeployCase):
    def changed(self):
        return [c for c in self.calls() if c[2] == "push" or any(w in c[3] for w in CHANGES)]

    def test_every_command_that_changes_a_phone_refuses_before_anything_is_saved_or_pushed(self):
        # A backup of a phone Android 15 to restore onto the old one.
        r = self.deploy({"N": self.sim_phone("N", "android15")}, "run", self.gamelist)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        backup = self.backup_of(r.stdout)
        cases = [
            ("run", (), "nothing was pushed or changed"),
            ("try-angle", (), "nothing was changed or started"),
            ("restart-ui", ("--yes",), "nothing was changed"),
            ("restore", (backup, "--force"), "nothing was changed"),
        ]
        for name, args, left in cases:
            with self.subTest(command=name):
                self.forget()
                phones = {"O": self.sim_phone("O", "android8", rooted="adbd")}
                self.attach(phones)
                before = os.listdir(self.backups)
                r = self.deploy(phones, name, "-s", self.serial("O"), *args)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual(r.stderr, "deploy: %s: %s; %s\n" % (self.serial("O"),
                                                                   REFUSED_81, left))
                self.assertEqual(self.changed(), [])
                self.assertEqual(os.listdir(self.backups), before)

    def test_the_release_is_the_api_level_the_phone_gives_never_its_fingerprint(self):
        cases = [
            # profile, props over it, what the first line says (None: served)
            ("android8", {"ro.build.fingerprint": "google/x/x:15/AP3A/1:user/release-keys"},
             REFUSED_81),
            # A ROM that says 9 in its fingerprint and runs 8.0.
            ("android8", {"ro.build.version.sdk": "26", "ro.build.version.release": "8.0.0",
                          "ro.build.fingerprint": "HUAWEI/BKL/BKL:9/HUAWEIBKL/1:user/release"},
             "the tool needs Android 9 (API 28) or later; this phone runs Android 8.0 (API 26)"),
            # No API level given: the release names it.
            ("android8", {"ro.build.version.sdk": "", "ro.build.version.release": "6.0.1"},
             "the tool needs Android 9 (API 28) or later; this phone runs Android 6.0 (API 23)"),
            ("android9", {"ro.build.fingerprint": "asus/x/x:8.1.0/OPM1/1:user/release-keys"},
             None),
        ]
        for profile, props, said in cases:
            with self.subTest(props=props):
                self.forget()
                r = self.deploy({"P": self.sim_phone("P", profile, props=props)}, "status")
                self.assertEqual(r.returncode, 0, r.stderr)
                first = r.stdout.split("\n")[1]
                if said:
                    self.assertEqual(first, "%s: %s; a run is refused there" % (
                        self.serial("P"), said))
                else:
                    self.assertTrue(first.startswith("Status: "), r.stdout)

    def test_plan_says_why_first_and_shows_the_phone_unchanged_and_collect_works(self):
        phones = {"O": self.sim_phone("O", "android8")}
        r = self.deploy(phones, "plan")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split("\n")
        self.assertEqual(lines[1], "%s: %s; a run is refused there and would change nothing"
                         % (self.serial("O"), REFUSED_81))
        self.assertNotIn("\n* ", r.stdout)
        self.assertNotIn("--- console", r.stdout)
        r = self.deploy(phones, "collect", "-o", os.path.join(self.tmp, "old.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("collected: ", r.stdout)
        self.assertEqual(self.changed(), [])

    def test_among_several_phones_the_old_one_is_a_row_and_the_others_are_served(self):
        env = dict(self.env(), VELQUOR_SIM_DIR=os.path.join(self.tmp, "sims"))
        r = subprocess.run(["sh", DEPLOY, "run", "--sim", "android8,android15"], env=env, cwd=self.tmp,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1, r.stderr)
        serial = dict(re.findall(r"made the simulated phone (\S+) \((\S+)\)", r.stderr))
        rows = summary(r.stdout)
        self.assertEqual(rows[serial["android8"]][1:], ("8.1.0", "1", "-", "needs Android 9"),
                         r.stdout + r.stderr)
        self.assertEqual(rows[serial["android15"]][1:3], ("15", "0"))
        self.assertEqual(rows[serial["android15"]][4], "done")
