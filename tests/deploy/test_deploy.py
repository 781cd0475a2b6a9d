"""The deploy script against a stand-in adb: builds chosen by ABI, every
device in turn or one by serial, and the error cases."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEPLOY = os.path.join(HERE, "..", "..", "scripts", "deploy")

SUMMARY = "[+] VQR applied for Android 14. Log: /sdcard/tapu_vqr.log\n"


class Deploy(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_deploy_")
        self.adb_dir = os.path.join(self.tmp, "adb")
        self.bin_dir = os.path.join(self.tmp, "bin")
        self.builds = os.path.join(self.tmp, "builds")
        for d in (self.adb_dir, self.bin_dir, self.builds):
            os.makedirs(d)
        shutil.copy(os.path.join(HERE, "adb"), os.path.join(self.bin_dir, "adb"))
        for name in ("velquor64", "velquor32"):
            with open(os.path.join(self.builds, name), "w") as f:
                f.write("build " + name)
        self.gamelist = os.path.join(self.tmp, "games.txt")
        with open(self.gamelist, "w") as f:
            f.write("com.example.game\n")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def deploy(self, devices, *args, with_adb=True):
        with open(os.path.join(self.adb_dir, "devices.json"), "w") as f:
            json.dump(devices, f)
        path = (self.bin_dir + ":" if with_adb else "") + "/usr/bin:/bin"
        env = {"PATH": path, "FAKE_ADB_DIR": self.adb_dir}
        return subprocess.run(["sh", DEPLOY, "-d", self.builds] + list(args), env=env,
                              capture_output=True, text=True)

    def pushed(self, serial, path):
        full = os.path.join(self.adb_dir, serial, "fs", path.lstrip("/"))
        if not os.path.exists(full):
            return None
        with open(full) as f:
            return f.read()

    def calls(self):
        path = os.path.join(self.adb_dir, "calls.jsonl")
        with open(path) as f:
            return [json.loads(line) for line in f]

    def phone(self, abi, status=0):
        return {"abi": abi, "output": SUMMARY, "status": status, "log": "report of " + abi + "\n"}

    def test_every_attached_device_gets_the_build_for_its_abi(self):
        r = self.deploy({"A1": self.phone("arm64-v8a"), "B2": self.phone("armeabi-v7a"),
                         "C3": self.phone("armeabi")}, self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "".join(
            "=== %s\n%s--- /sdcard/tapu_vqr.log\nreport of %s\n" % (s, SUMMARY, abi)
            for s, abi in (("A1", "arm64-v8a"), ("B2", "armeabi-v7a"), ("C3", "armeabi"))))
        for serial, name in (("A1", "velquor64"), ("B2", "velquor32"), ("C3", "velquor32")):
            self.assertEqual(self.pushed(serial, "/data/local/tmp/" + name), "build " + name)
            self.assertEqual(self.pushed(serial, "/data/local/tmp/gamelist.txt"),
                             "com.example.game\n")
            self.assertIn(["-s", serial, "shell", "/data/local/tmp/%s --execute" % name],
                          self.calls())

    def test_serial_picks_one_device_and_no_game_list_leaves_the_device_one(self):
        r = self.deploy({"A1": self.phone("arm64-v8a"), "B2": self.phone("armeabi-v7a")},
                        "-s", "B2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("=== B2\n" + SUMMARY))
        self.assertIsNone(self.pushed("A1", "/data/local/tmp/velquor64"))
        self.assertIsNone(self.pushed("B2", "/data/local/tmp/gamelist.txt"))
        self.assertFalse([c for c in self.calls() if "A1" in c])

    def test_errors_are_named_and_end_with_status_1(self):
        cases = [
            ({"X": self.phone("x86_64")}, [], True,
             "deploy: X: unsupported ABI 'x86_64' (velquor runs on arm64-v8a and armeabi-v7a)\n"),
            ({}, [], True, "deploy: no device attached (see 'adb devices')\n"),
            ({"U": dict(self.phone("arm64-v8a"), state="unauthorized")}, [], True,
             "deploy: no device attached (see 'adb devices')\n"),
            ({"A1": self.phone("arm64-v8a")}, [], False,
             "deploy: adb not found; install it (Debian: apt-get install adb) or put it on PATH\n"),
            ({"A1": self.phone("arm64-v8a")}, ["/no/such/list"], True,
             "deploy: game list '/no/such/list' not found\n"),
        ]
        for devices, args, with_adb, message in cases:
            with self.subTest(message=message):
                r = self.deploy(devices, *args, with_adb=with_adb)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, message)

    def test_a_failing_run_or_missing_build_fails_the_deploy_but_not_the_others(self):
        os.remove(os.path.join(self.builds, "velquor32"))
        r = self.deploy({"A1": self.phone("arm64-v8a", status=1), "B2": self.phone("armeabi-v7a"),
                         "C3": self.phone("arm64-v8a")})
        self.assertEqual(r.returncode, 1)
        self.assertIn("deploy: B2: no velquor32 build in", r.stderr)
        self.assertIn("=== C3\n" + SUMMARY, r.stdout)


if __name__ == "__main__":
    unittest.main()
