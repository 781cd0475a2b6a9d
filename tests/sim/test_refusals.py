"""What a phone refuses, as the simulated device refuses it: monkey's
default event mix on a phone without system keys, and global settings writes
from a caller without the right (a maker's phone refusing the adb shell
user), in each release's words.

VQR_DEVSIM names the simulated device's program."""

import os
import shutil
import subprocess
import tempfile
import unittest

from sim import simdevice

DEVSIM = os.environ.get("VQR_DEVSIM", "")
GAME = "com.example.racer"
SYS_KEYS = "** SYS_KEYS has no physical keys but with factor %s%%.\n"
OLD = ("Permission denial: writing to settings requires:"
       "android.permission.WRITE_SECURE_SETTINGS")
NEW = "Permission denial, must have one of: [android.permission.WRITE_SECURE_SETTINGS]"


class Refusals(unittest.TestCase):
    def setUp(self):
        self.assertTrue(DEVSIM, "VQR_DEVSIM names the simulated device's tools")
        self.tmp = tempfile.mkdtemp(prefix="vqr_refuse_")
        self.addCleanup(shutil.rmtree, self.tmp)

    def device(self, **state):
        return simdevice.Device(os.path.join(self.tmp, str(len(os.listdir(self.tmp)))),
                                simdevice.Phone(**state))

    def run_tool(self, dev, *args):
        env = {"PATH": dev.tool_dir(DEVSIM) + ":/usr/bin:/bin", "VQR_SIM_DIR": dev.state}
        return subprocess.run(list(args), env=env, capture_output=True, text=True)

    def test_monkey_without_system_keys_refuses_a_mix_that_holds_them(self):
        cases = [
            # no system keys, monkey's options before the count, status,
            # what it says on standard error
            (True, [], 251, SYS_KEYS % "2.0"),
            (True, ["--pct-syskeys", "0"], 0, ""),
            (True, ["--pct-syskeys", "5"], 251, SYS_KEYS % "5.0"),
            (False, [], 0, ""),
        ]
        for no_keys, options, status, said in cases:
            with self.subTest(no_system_keys=no_keys, options=options):
                dev = self.device(props={"ro.build.version.release": "14"},
                                  launch={GAME: "angle"}, no_system_keys=no_keys)
                r = self.run_tool(dev, "monkey", "-p", GAME, "-c",
                                  "android.intent.category.LAUNCHER", *options, "1")
                self.assertEqual((r.returncode, r.stderr), (status, said))
                self.assertEqual("Events injected: 1" in r.stdout, status == 0)
                started = "appPackageName = " + GAME in self.run_tool(dev, "dumpsys", "gpu").stdout
                self.assertEqual(started, status == 0)

    def test_a_refused_write_prints_the_releases_words_and_changes_nothing(self):
        cases = [
            # release, verb, what standard error opens with
            ("10", "put", "Security exception: %s\n\njava.lang.SecurityException: %s\n"
             % (OLD, OLD)),
            ("13", "put", "Exception occurred while executing 'put':\n"
                          "java.lang.SecurityException: %s\n" % OLD),
            ("14", "put", "Exception occurred while executing 'put':\n"
                          "java.lang.SecurityException: %s\n" % NEW),
            ("16", "delete", "Exception occurred while executing 'delete':\n"
                             "java.lang.SecurityException: %s\n" % NEW),
        ]
        for release, verb, opening in cases:
            with self.subTest(release=release, verb=verb):
                dev = self.device(props={"ro.build.version.release": release},
                                  settings={"k": "v"}, settings_refused=["*"])
                r = self.run_tool(dev, "settings", verb, "global", "k", *(
                    ["w"] if verb == "put" else []))
                self.assertEqual((r.returncode, r.stdout), (255, ""))
                self.assertTrue(r.stderr.startswith(opening), r.stderr)
                self.assertIn("\tat com.android.providers.settings", r.stderr)
                self.assertEqual(dev.settings(), {"k": "v"})
                self.assertEqual(self.run_tool(dev, "settings", "get", "global", "k").stdout,
                                 "v\n")

    def test_a_phone_that_refuses_one_key_writes_the_others(self):
        dev = self.device(props={"ro.build.version.release": "14"}, settings={"k": "v"},
                          settings_refused=["refused.key"])
        cases = [
            # verb and key; whether the phone refuses it
            (("put", "refused.key", "w"), True),
            (("delete", "refused.key"), True),
            (("put", "k", "w"), False),
            (("put", "refused.key.longer", "w"), False),
        ]
        for args, refused in cases:
            with self.subTest(args=args):
                r = self.run_tool(dev, "settings", args[0], "global", *args[1:])
                self.assertEqual(r.returncode, 255 if refused else 0, r.stderr)
                self.assertEqual(NEW in r.stderr, refused)
        self.assertEqual(dev.settings(), {"k": "w", "refused.key.longer": "w"})

    def test_the_maker_profile_refuses_the_shell_user_and_has_no_system_keys(self):
        dev = simdevice.Device.from_profile(os.path.join(self.tmp, "x"), "android14-xiaomi")
        self.assertEqual(dev.props()["ro.product.manufacturer"], "Xiaomi")
        r = self.run_tool(dev, "settings", "put", "global", "angle_gl_driver_selection_pkgs",
                          "com.a")
        self.assertEqual(r.returncode, 255)
        self.assertIn(NEW, r.stderr)
        for name in ("android14-xiaomi", "default", "android15"):
            with self.subTest(profile=name):
                dev = simdevice.Device.from_profile(os.path.join(self.tmp, name), name)
                self.assertTrue(os.path.exists(os.path.join(dev.state, "no_system_keys")))


if __name__ == "__main__":
    unittest.main()
