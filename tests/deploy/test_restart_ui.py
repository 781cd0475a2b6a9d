"""scripts/deploy restart-ui against simulated phones: root by adbd or by
su restarts the compositor, which comes back with the engine the property
names; the shell user, a missing answer and a compositor that never comes
back are refused or reported, and a refused phone is left as it was."""

import os
import re
import subprocess

from fixture import BACKEND, DEPLOY, DeployCase, simdevice

SHELL_USER = ("restarting the compositor needs root, and the adb shell user cannot",
              "A reboot does not apply the value either: it clears debug.renderengine.backend")


class RestartUi(DeployCase):
    def root_phone(self, serial, profile, **state):
        """A phone of the profile on which a run has set the property."""
        phone = self.sim_phone(serial, profile, **state)
        with open(os.path.join(self.sims[serial].state, "props", BACKEND), "w") as f:
            f.write("skiavkthreaded")
        return phone

    def phone_now(self, serial):
        dev = self.sims[serial]
        with open(os.path.join(dev.state, "surfaceflinger.txt")) as f:
            return dev.settings(), dev.props(), f.read()

    def restarts(self, serial):
        """The calls on the phone that stop, start or restart a service."""
        return [c[1:] for c in self.sims[serial].calls()
                if c[1] in ("stop", "start") or c[1:2] == ["setprop"] and c[2].startswith("ctl.")
                or c[1:3] == ["su", "-c"] and re.search(r"\b(ctl\.|stop|start)", c[3])]

    def test_root_by_adbd_or_su_after_a_run_starts_the_engine_the_run_chose(self):
        for profile, restart in (
                ("android14-adbd-root", [["setprop", "ctl.restart", "surfaceflinger"]]),
                ("android14-su", [["su", "-c", "setprop ctl.restart surfaceflinger"],
                                  ["setprop", "ctl.restart", "surfaceflinger"]])):
            with self.subTest(profile=profile):
                run = self.deploy({}, "run", "--sim", profile)
                self.assertEqual(run.returncode, 0, run.stderr)
                before = self.deploy({}, "status", "--sim", profile)
                self.assertIn("debug.renderengine.backend: skiavkthreaded; the compositor runs "
                              "Skia GLES", before.stdout)
                self.assertIn("waits for the compositor's next start", before.stdout)

                r = self.deploy({}, "restart-ui", "--sim", profile, "--yes")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertRegex(r.stderr, r"surfaceflinger restarting, zygote restarting; "
                                           r"dumpsys SurfaceFlinger: no answer\n")
                self.assertIn("surfaceflinger running, zygote running; dumpsys SurfaceFlinger: "
                              "answers\n", r.stderr)
                self.assertIn("the compositor runs Skia Vulkan, as its RE header says\n"
                              "  in use as far as the header shows", r.stdout)
                self.assertTrue(r.stdout.endswith("the compositor now runs the engine "
                                                  "debug.renderengine.backend names\n"), r.stdout)
                dev_root = os.path.join(self.tmp, "velquor-sim", profile, "sim")
                self.sims[profile] = simdevice.Device.open(dev_root)
                self.assertEqual(self.restarts(profile), restart)

                # A later status cannot tell the restart from the device's default.
                after = self.deploy({}, "status", "--sim", profile)
                self.assertIn("debug.renderengine.backend: skiavkthreaded; the compositor runs "
                              "Skia Vulkan, as its RE header says\n  the compositor runs it",
                              after.stdout)

    def test_a_phone_without_root_is_refused_and_left_as_it_was(self):
        for profile, args in (("android14", ["--yes"]), ("android14", []),
                              ("android13", ["--yes"])):
            with self.subTest(profile=profile, args=args):
                name = "U%d" % len(self.sims)
                phone = self.root_phone(name, profile)
                before = self.phone_now(name)
                r = self.deploy({name: phone}, "restart-ui", *args)
                serial = self.serial(name)
                self.assertEqual((r.returncode, r.stdout), (1, "=== %s\n" % serial), r.stderr)
                self.assertTrue(r.stderr.startswith("deploy: %s: " % serial), r.stderr)
                for words in SHELL_USER:
                    self.assertIn(words, r.stderr)
                self.assertEqual(self.phone_now(name), before)
                self.assertEqual(self.restarts(name), [])

    def test_nothing_is_restarted_unless_the_user_agrees_or_gave_yes(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        for answer, said in ((None, "no terminal to ask on; nothing was changed; add --yes"),
                             (b"n\n", "deploy: not restarted; nothing was changed\n"),
                             (b"\n", "deploy: not restarted; nothing was changed\n")):
            with self.subTest(answer=answer):
                serial = "Q%d" % len(self.sims)
                phone = self.root_phone(serial, "android14-su")
                before = self.phone_now(serial)
                if answer:
                    os.write(master, answer)
                r = self.deploy({serial: phone}, "restart-ui",
                                **({"stdin": slave} if answer else {}))
                self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
                self.assertIn(said, r.stderr)
                self.assertEqual(self.phone_now(serial), before)
                self.assertEqual(self.restarts(serial), [])

    def test_asked_once_on_a_terminal_for_every_phone_with_root(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        devices = {"A1": self.root_phone("A1", "android14-adbd-root"),
                   "S2": self.root_phone("S2", "android14-su"),
                   "U3": self.root_phone("U3", "android14")}
        # A second answer, were it asked twice, keeps the second question from waiting.
        os.write(master, b"y\ny\n")
        r = self.deploy(devices, "restart-ui", stdin=slave)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.count("Restart now? [y/N]"), 1, r.stderr)
        rooted = [s for s, _ in self.server.listed() if s in (self.serial("A1"),
                                                               self.serial("S2"))]
        self.assertIn("of 2 phones (%s) as root" % ", ".join(rooted), r.stderr)
        for name in ("A1", "S2"):
            self.assertNotEqual(self.restarts(name), [])
            self.assertIn("RE Vulkan", self.phone_now(name)[2])
        self.assertEqual(self.restarts("U3"), [])
        self.assertIn("deploy: %s: %s" % (self.serial("U3"), SHELL_USER[0]), r.stderr)

    def test_a_phone_that_became_ready_after_the_question_is_not_restarted(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        devices = {"A1": self.root_phone("A1", "android14-adbd-root"),
                   "L2": self.sim_phone("L2", "android14-adbd-root")}
        self.attach(devices)
        proc = subprocess.Popen(["sh", DEPLOY, "restart-ui"],
                                env=self.env(), cwd=self.tmp, stdin=slave,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = b""
        while b"Restart now? [y/N] " not in said:
            got = os.read(proc.stderr.fileno(), 4096)
            self.assertTrue(got, "deploy ended without asking: %r" % said)
            said += got
        # Asked about A1 alone; L2 gets its property only now, then the yes.
        self.assertIn(self.serial("A1").encode(), said)
        self.assertNotIn(self.serial("L2").encode(), said.split(b"Restart now?")[0])
        with open(os.path.join(self.sims["L2"].state, "props", BACKEND), "w") as f:
            f.write("skiavkthreaded")
        os.write(master, b"y\n")
        out, err = proc.communicate(timeout=300)
        self.assertNotEqual(self.restarts("A1"), [])
        self.assertEqual(self.restarts("L2"), [], (said + err).decode())
        self.assertIn(b"deploy: %s: the restart closes every app, so it is asked first, but "
                      b"there is no terminal" % self.serial("L2").encode(), err)

    def test_a_phone_lost_while_the_compositor_comes_back_is_said_to_have_been_restarted(self):
        phone = dict(self.root_phone("G1", "android14-adbd-root"),
                     lost_on="init.svc.surfaceflinger")
        r = self.deploy({"G1": phone}, "restart-ui", "--yes")
        self.assertEqual(r.returncode, 1, r.stderr)
        serial = self.serial("G1")
        self.assertIn("deploy: %s: the compositor's restart was issued; the phone could not be "
                      "read while waiting for it to come back (last seen: nothing yet); check "
                      "by hand: adb -s %s shell getprop init.svc.surfaceflinger and adb -s %s "
                      "shell dumpsys SurfaceFlinger\n" % (serial, serial, serial), r.stderr)
        self.assertNotEqual(self.restarts("G1"), [])

    def test_a_compositor_not_back_in_time_or_on_another_engine_is_reported(self):
        # restart_hangs: it never answers again; compositor={}: it comes back
        # with the engine it ran before, whatever the property says.
        hangs = ("the compositor and the framework were not back within 1 s: surfaceflinger "
                 "restarting, zygote restarting; dumpsys SurfaceFlinger: no answer; check by "
                 "hand: adb -s {serial} shell getprop init.svc.surfaceflinger (and "
                 "init.svc.zygote; both should say running) and adb -s {serial} shell dumpsys "
                 "SurfaceFlinger; if the screen stays black, reboot the phone, which clears "
                 "debug.renderengine.backend (run scripts/deploy run -s {serial} again after it)")
        other = ("after the restart the compositor does not run the engine "
                 "debug.renderengine.backend names (see above); check by hand: adb -s {serial} "
                 "shell dumpsys SurfaceFlinger")
        for state, said, shown in (
                ({"restart_hangs": True}, hangs, ""),
                ({"compositor": {}}, other, "the compositor runs Skia GLES, as its RE header "
                                            "says\n  waits for the compositor's next start")):
            with self.subTest(state=state):
                name = "H%d" % len(self.sims)
                phone = self.root_phone(name, "android14-adbd-root", restart_steps=1, **state)
                r = self.deploy({name: phone}, "restart-ui", "--yes", "--timeout", "1")
                self.assertEqual(r.returncode, 1, r.stderr)
                serial = self.serial(name)
                self.assertTrue(r.stderr.endswith("\ndeploy: %s: %s\n" % (
                    serial, said.format(serial=serial))), r.stderr)
                self.assertIn(shown, r.stdout)
                self.assertNotIn("the compositor now runs", r.stdout)
