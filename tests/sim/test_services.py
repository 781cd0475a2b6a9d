"""Who the simulated phone's shell runs as, and its init services: the shell
user's refusals, root by adbd or by su, and a restarted compositor that
comes back with the engine the property names, or never; the stand-ins'
folder, made by commands that run side by side.

VQR_DEVSIM names the simulated device's program."""

import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from sim import simdevice

DEVSIM = os.environ.get("VQR_DEVSIM", "")
BACKEND = "debug.renderengine.backend"
FAILED = "setprop: failed to set property 'ctl.restart' to 'surfaceflinger'\n"
NO_SU = "/system/bin/sh: su: inaccessible or not found\n"
SERVICES = ("init.svc.surfaceflinger", "init.svc.zygote")


class Services(unittest.TestCase):
    def setUp(self):
        self.assertTrue(DEVSIM, "VQR_DEVSIM names the simulated device's tools")
        self.tmp = tempfile.mkdtemp(prefix="vqr_services_")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def device(self, profile, **state):
        return simdevice.Device.from_profile(os.path.join(self.tmp, profile), profile, **state)

    def sh(self, dev, line):
        env = {"PATH": dev.tool_dir(DEVSIM) + ":/usr/bin:/bin", "VQR_SIM_DIR": dev.state}
        r = subprocess.run(["sh", "-c", line], env=env, capture_output=True, text=True)
        return r.stdout, r.stderr, r.returncode

    def engine(self, dev):
        out, _, _ = self.sh(dev, "dumpsys SurfaceFlinger")
        return [line for line in out.split("\n") if "-RE " in line]

    def test_the_shell_user_is_refused_what_root_may_do(self):
        cases = [
            # profile, command line, what it prints, its error, status
            ("android14", "id -u", "2000\n", "", 0),
            ("android14", "su -c 'id -u'", "", NO_SU, 127),
            ("android14", "stop", "", "Must be root\n", 1),
            ("android14", "start surfaceflinger", "", "Must be root\n", 1),
            ("android14", "setprop ctl.restart surfaceflinger", "", FAILED, 1),
            ("android14-su", "id -u", "2000\n", "", 0),
            ("android14-su", "su -c 'id -u'", "0\n", "", 0),
            ("android14-su", "su 0 -c 'id -un'", "root\n", "", 0),
            ("android14-su", "stop", "", "Must be root\n", 1),
            ("android14-adbd-root", "id -u", "0\n", "", 0),
            ("android14-adbd-root", "su -c 'id -u'", "", NO_SU, 127),
        ]
        for profile, line, out, err, status in cases:
            with self.subTest(profile=profile, line=line):
                dev = self.device(profile)
                before = (dev.props(), self.engine(dev))
                self.assertEqual(self.sh(dev, line), (out, err, status))
                self.assertEqual((dev.props(), self.engine(dev)), before)

    def test_a_restarted_compositor_takes_the_property_and_the_framework_comes_back(self):
        for profile, restart in (("android14-adbd-root", "setprop ctl.restart surfaceflinger"),
                                 ("android14-su", "su -c 'setprop ctl.restart surfaceflinger'"),
                                 ("android14-su", "su -c stop; su -c start")):
            with self.subTest(profile=profile, restart=restart):
                dev = self.device(profile, restart_steps=4)
                self.assertEqual(self.engine(dev), ["------------RE GLES------------"])
                self.sh(dev, "setprop %s skiavkthreaded" % BACKEND)
                # Set while it runs: the compositor does not read it again.
                self.assertEqual(self.engine(dev), ["------------RE GLES------------"])
                pid = self.sh(dev, "pidof surfaceflinger")[0]
                self.assertEqual(self.sh(dev, restart)[1:], ("", 0))
                seen = []
                for _ in range(10):
                    out, err, _ = self.sh(dev, "dumpsys SurfaceFlinger")
                    seen.append(err or "answers")
                    if not err:
                        break
                self.assertIn("Can't find service: SurfaceFlinger\n", seen)
                self.assertEqual(seen[-1], "answers")
                self.assertEqual([dev.props()[p] for p in SERVICES], ["running", "running"])
                self.assertEqual(self.engine(dev), ["------------RE Vulkan----------"])
                self.assertRegex(self.sh(dev, "pidof surfaceflinger")[0], r"^\d+\n$")
                self.assertNotEqual(self.sh(dev, "pidof surfaceflinger")[0], pid)

    def test_a_compositor_that_hangs_never_answers(self):
        dev = self.device("android14-adbd-root", restart_steps=1, restart_hangs=True)
        self.sh(dev, "setprop ctl.restart surfaceflinger")
        for _ in range(3):
            self.assertEqual(self.sh(dev, "dumpsys SurfaceFlinger")[:2],
                             ("", "Can't find service: SurfaceFlinger\n"))
        self.assertEqual([dev.props()[p] for p in SERVICES], ["restarting", "restarting"])


class StandIns(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_standins_")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_commands_at_once_on_a_new_phone_each_find_every_stand_in(self):
        # A phone's daemon runs each command in a thread of its own, and each
        # makes the stand-ins' folder where it is missing.
        program = os.path.join(self.tmp, "devsim")
        for round_ in range(20):
            dev = simdevice.Device(os.path.join(self.tmp, str(round_)), simdevice.Phone())
            start, failed = threading.Barrier(8), []

            def make():
                start.wait()
                try:
                    dev.tool_dir(program)
                except OSError as e:
                    failed.append(e)
            threads = [threading.Thread(target=make) for _ in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failed, [])
        links = os.path.join(self.tmp, "0", "bin")
        self.assertEqual(sorted(os.listdir(links)), sorted(simdevice.TOOLS))
        self.assertEqual({os.readlink(os.path.join(links, t)) for t in simdevice.TOOLS},
                         {program})

    def test_stand_ins_left_by_another_build_are_pointed_at_this_one(self):
        dev = simdevice.Device(os.path.join(self.tmp, "phone"), simdevice.Phone())
        links = dev.tool_dir("/old/devsim")
        dev.tool_dir(os.path.join(self.tmp, "devsim"))
        self.assertEqual({os.readlink(os.path.join(links, t)) for t in simdevice.TOOLS},
                         {os.path.join(self.tmp, "devsim")})


if __name__ == "__main__":
    unittest.main()
