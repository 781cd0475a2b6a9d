"""scripts/deploy --sim: every deploy command against a simulated phone of a
bundled profile, kept between commands in ./velquor-sim."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from fixture import BACKEND, BINARY, DEPLOY, DEVSIM, ROOT, SETTING_KEYS

from sim import profile as profiles, runner, simdevice  # noqa: F401


class SimulatedPhone(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_simphone_")
        self.addCleanup(shutil.rmtree, self.tmp)

    def deploy(self, *args):
        env = {"PATH": "/usr/bin:/bin", "VQR_BINARY": BINARY, "VQR_DEVSIM": DEVSIM}
        return subprocess.run(["sh", DEPLOY] + list(args), env=env, cwd=self.tmp,
                              capture_output=True, text=True)

    def state(self):
        dev = simdevice.Device.open(os.path.join(self.tmp, "velquor-sim", "android14",
                                                 "sim-android14", "sim"))
        settings = dev.settings()
        return ({k: settings.get(k) for k in SETTING_KEYS}, dev.props().get(BACKEND))

    def test_plan_run_and_restore_on_one_simulated_phone_kept_between_commands(self):
        plan = self.deploy("--sim", "Android14", "--plan")
        self.assertEqual(plan.returncode, 0, plan.stderr)
        self.assertIn("made the simulated phone sim-android14", plan.stderr)
        self.assertIn("game list: /data/local/tmp/gamelist.txt on the phone", plan.stdout)
        before = self.state()
        self.assertEqual(before, ({k: None for k in SETTING_KEYS}, None))
        predicted = re.search(r"^\* angle_gl_driver_selection_pkgs +\(unset\) +(\S+)$",
                              plan.stdout, re.M)
        self.assertTrue(predicted, plan.stdout)

        run = self.deploy("--sim", "android14")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("made the simulated phone", run.stderr)
        saved = re.search(r"^backup: (velquor-backups/sim-android14-\S+\.txt)$", run.stdout, re.M)
        self.assertTrue(saved, run.stdout)
        after = self.state()
        self.assertEqual(after[0]["angle_gl_driver_selection_pkgs"], predicted.group(1))
        self.assertEqual(after[1], "skiavkthreaded")

        restore = self.deploy("--sim", "android14", "--restore", saved.group(1))
        self.assertEqual(restore.returncode, 0, restore.stderr)
        settings, backend = self.state()
        self.assertEqual(settings, before[0])
        self.assertFalse(backend)  # a property cannot be removed: it comes back empty

        shutil.rmtree(os.path.join(self.tmp, "velquor-sim"))
        again = self.deploy("--sim", "android14", "--plan")
        self.assertIn("made the simulated phone sim-android14", again.stderr)
        self.assertEqual(self.state(), before)

    def test_an_unknown_profile_is_named_and_nothing_is_made(self):
        r = self.deploy("--sim", "android99", "--plan")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "deploy: no simulated device profile 'android99'; "
                                   "scripts/demo --list shows them (a collected file is "
                                   "named by its path)\n")
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
