"""The deploy script through the real adb to simulated phones: builds
chosen by ABI, every device in turn or one by serial, the error cases as
adb answers them, the plan, the backup taken before each run and the
restore."""

import json
import os
import re
import shutil
import signal
import subprocess
import unittest

from fixture import (AWKWARD, BACKEND, BINARY, DEPLOY, DEVSIM, GAMES, RECORDS, ROOT, SETTING_KEYS,
                     SUMMARY, WRITES, DeployCase, profiles, run_plan_table, shown, without_date)


class Deploy(DeployCase):
    def test_every_attached_device_gets_the_build_for_its_abi(self):
        r = self.deploy({"A1": self.phone("arm64-v8a"), "B2": self.phone("armeabi-v7a"),
                         "C3": self.phone("armeabi")}, "run", self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Served at once: each phone's output whole, in the order they end.
        shown = re.sub(r"(?m)^(backup: |>>> |<<< ).*\n", "", r.stdout.split("=== summary")[0])
        # What each run did, from its own backup, ends each phone's output.
        self.assertEqual(len(re.findall(r"(?m)^to undo it: scripts/deploy restore ", shown)), 3)
        shown = re.sub(r"(?ms)^--- what the run did .*?^to undo it: .*?\n", "", shown)
        self.assertEqual(sorted(re.split(r"(?m)^(?==== )", shown)[1:]), sorted(
            "=== %s\n%s--- /sdcard/tapu_vqr.log\nreport of %s\n" % (self.serial(s), SUMMARY, abi)
            for s, abi in (("A1", "arm64-v8a"), ("B2", "armeabi-v7a"), ("C3", "armeabi"))))
        for phone, name in (("A1", "velquor64"), ("B2", "velquor32"), ("C3", "velquor32")):
            self.assertEqual(self.pushed(phone, "/data/local/tmp/" + name), "build " + name)
            self.assertEqual(self.pushed(phone, "/data/local/tmp/gamelist.txt"),
                             "com.example.game\n")
            self.assertIn(["-s", self.serial(phone), "shell",
                           "/data/local/tmp/%s --execute" % name], self.calls())
        saved = re.findall(r"^backup: (.*)$", r.stdout, re.M)
        self.assertEqual(len(saved), 3)
        self.assertEqual(sorted(os.path.join(self.backups, f) for f in os.listdir(self.backups)),
                         sorted(saved))

    def test_serial_picks_one_device_and_no_game_list_leaves_the_device_one(self):
        devices = {"A1": self.phone("arm64-v8a"), "B2": self.phone("armeabi-v7a")}
        b2 = self.attach(devices)["B2"]
        r = self.deploy(devices, "run", "-s", b2)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("=== %s\nbackup: %s/" % (b2, self.backups)), r.stdout)
        self.assertIn(SUMMARY, r.stdout)
        self.assertIsNone(self.pushed("A1", "/data/local/tmp/velquor64"))
        self.assertIsNone(self.pushed("B2", "/data/local/tmp/gamelist.txt"))
        self.assertFalse([c for c in self.calls() if self.serial("A1") in c])

    def test_errors_are_named_and_end_with_status_1(self):
        a1, b2 = self.phone("arm64-v8a"), self.phone("armeabi-v7a")
        unauthorized = dict(self.phone("arm64-v8a"), state="unauthorized")
        reach = "; 'adb devices' lists the phones adb can reach\n"
        cases = [
            # the phones, the arguments, whether adb is on PATH, what deploy
            # says ({NAME}: that phone's serial)
            ({"X": self.phone("x86_64")}, [], True,
             "deploy: {X}: unsupported ABI 'x86_64' (velquor runs on arm64-v8a and "
             "armeabi-v7a)\n"),
            ({}, [], True, "deploy: no device attached (see 'adb devices'); or try a simulated "
                           "phone: scripts/deploy run --sim PROFILE (scripts/demo --list shows them)\n"),
            ({"U": unauthorized}, [], True,
             "deploy: no device ready: adb lists only phones it cannot use (above); "
             "'adb devices -l' shows them as adb sees them\n"),
            # adb's own words, as it says them.
            ({"U": unauthorized}, ["-s", "{U}"], True,
             "deploy: {U}: error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is "
             "not set\nTry 'adb kill-server' if that seems wrong.\nOtherwise check for a "
             "confirmation dialog on your device." + reach),
            ({"A1": a1}, ["-s", "127.0.0.1:1"], True,
             "deploy: 127.0.0.1:1: error: device '127.0.0.1:1' not found" + reach),
            # A serial adb matches by the phones' model: both phones are one.
            ({"A1": a1, "B2": b2}, ["-s", "model:Simulated_phone"], True,
             "deploy: model:Simulated_phone: error: more than one device" + reach),
            ({"A1": a1}, [], False,
             "deploy: adb not found; install it (Debian: apt-get install adb) or put it on PATH; "
             "simulated phones (--sim) are reached through it too\n"),
            ({"A1": a1}, ["-b", self.gamelist], True,
             "deploy: {A1}: cannot write a backup in %s: File exists\n"
             "deploy: {A1}: the settings could not be saved, so the tool was not started\n"
             % self.gamelist),
        ]
        for devices, args, with_adb, message in cases:
            with self.subTest(message=message):
                serials = self.attach(devices)
                r = self.deploy(devices, "run", *[a.format(**serials) for a in args],
                                with_adb=with_adb)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, message.format(**serials))
                self.assertFalse([c for c in self.calls() if "push" in c or "--execute" in c[-1]])

    def test_a_failing_run_or_missing_build_fails_the_deploy_but_not_the_others(self):
        os.remove(os.path.join(self.builds, "velquor32"))
        r = self.deploy({"A1": self.phone("arm64-v8a", status=1), "B2": self.phone("armeabi-v7a"),
                         "C3": self.phone("arm64-v8a")}, "run")
        self.assertEqual(r.returncode, 1)
        self.assertIn("deploy: %s: no velquor32 build in" % self.serial("B2"), r.stderr)
        self.assertRegex(r.stdout, "=== %s\nbackup: .*\n" % re.escape(self.serial("C3")) +
                         re.escape(SUMMARY))

    def test_plan_says_what_the_release_does_not_read_of_what_the_run_writes(self):
        # (profile, properties over the profile's, the "ignored:" lines)
        cases = [
            ("android14", {}, []),
            ("android13", {}, ["debug.renderengine.backend skiavkthreaded: Android 13 does not "
                               "take it (it takes gles threaded skiagl skiaglthreaded): the "
                               "compositor runs the device's default"]),
            ("android16-egl-angle", {}, ["the ANGLE pair: Android 16 with ro.hardware.egl=angle "
                                         "reads no ANGLE setting: every app gets ANGLE"]),
            ("android13-angle-system", {}, ["the ANGLE pair: the system GLES driver is ANGLE "
                                            "(ro.hardware.egl=angle): every app runs on an ANGLE "
                                            "whatever the pair says"]),
        ]
        for profile, props, lines in cases:
            with self.subTest(profile=profile, props=props):
                serial = "I" + profile.replace("-", "")
                phone = self.sim_phone(serial, profile, props=props)
                # The profile's own games: its GLES games get a word in the pair.
                with open(self.gamelist, "w") as f:
                    f.write(profiles.gamelist(profiles.load(profile)))
                plan = self.deploy({serial: phone}, "plan", self.gamelist)
                self.assertEqual(plan.returncode, 0, plan.stderr)
                self.assertEqual(re.findall(r"(?m)^ignored: (.*)$", plan.stdout), lines, plan.stdout)
                # Where the system's driver is ANGLE, the GLES games need no trial.
                egl = profile in ("android16-egl-angle", "android13-angle-system")
                self.assertEqual("so they run on ANGLE whatever the pair says: no trial is needed"
                                 in plan.stdout, egl, plan.stdout)
                if egl:
                    self.assertNotIn("scripts/deploy try-angle", plan.stdout)

    def test_plan_writes_nothing_and_predicts_what_the_run_then_does(self):
        for profile, on_phone in (("android10", False), ("android12-prerelease-driver", True),
                                  ("android13-angle-system", False), ("android14", True),
                                  ("default", False)):
            with self.subTest(profile=profile):
                serial = "P" + profile.replace("-", "")
                phone, args = self.profile_phone(serial, profile, on_phone)
                dev = self.sims[serial]
                before = (dev.settings(), dev.props())
                first_call = len(dev.calls())
                asked = len(self.calls())

                plan = self.deploy({serial: phone}, "plan", *args)
                self.assertEqual(plan.returncode, 0, plan.stderr)
                self.assertEqual((dev.settings(), dev.props()), before)
                self.assertTrue(self.calls()[asked:])
                for call in self.calls()[asked:]:
                    self.assertNotIn("push", call)
                    self.assertIsNone(WRITES.search(" ".join(call)), call)
                # What a collected file holds, read.
                reads = (["dumpsys", "gpu"], ["dumpsys", "gfxinfo"], ["dumpsys", "game"],
                         ["dumpsys", "SurfaceFlinger"], ["settings", "get"],
                         ["settings", "list"], ["pm", "list"])
                phone_calls = dev.calls()[first_call:]
                self.assertTrue(phone_calls)
                for call in phone_calls:
                    self.assertTrue(call[1] in ("getprop", "id") or call[1:3] in reads, call)
                self.assertIn("nothing on the phone was changed", plan.stdout)
                self.assertIn("a game started before the real run can change them", plan.stdout)

                run = self.deploy({serial: phone}, "run", *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                after = (dev.settings(), dev.props())
                table = run_plan_table(plan.stdout)
                self.assertEqual(set(table), set(SETTING_KEYS) | {BACKEND})
                for key in SETTING_KEYS:
                    self.assertEqual(table[key],
                                     (shown(before[0].get(key)), shown(after[0].get(key))))
                self.assertEqual(table[BACKEND],
                                 (shown(before[1].get(BACKEND)), shown(after[1].get(BACKEND))))
                stopped = [c[-1] for c in dev.calls() if c[1:3] == ["am", "force-stop"]]
                self.assertIn("would force-stop: %s\n" % (", ".join(stopped) or "none"),
                              plan.stdout)
                # The run ends with the plan's table, read from the phone.
                self.assertEqual(run_plan_table(run.stdout), table)
                shown_run = run.stdout.split("backup: ", 1)[1].split("\n", 1)[1]
                console, log = shown_run.split("--- /sdcard/tapu_vqr.log\n")
                log = log.split("--- what the run did (exit status 0: ")[0]
                self.assertIn("--- console (exit status 0)\n%s--- report (/sdcard/tapu_vqr.log)\n%s"
                              % (console, without_date(log)), without_date(plan.stdout))

    def test_backup_then_run_then_restore_puts_every_key_back_exactly(self):
        # Android 14 runs rewrite one name set of the driver lists, Android 10
        # runs the other, so every awkward value is written back on one phone.
        # A property cannot be removed: an unset one comes back empty.
        with open(self.gamelist, "w") as f:
            f.write(GAMES)
        for serial, profile, backend, restored in (("R1", "android14", "skiagl", "skiagl"),
                                                   ("R2", "android10", None, "")):
            with self.subTest(profile=profile):
                props = {BACKEND: backend} if backend else {}
                phone = self.sim_phone(serial, profile, settings=AWKWARD, gpu=RECORDS, props=props)
                dev = self.sims[serial]
                before = dev.settings()
                run = self.deploy({serial: phone}, "run", self.gamelist)
                self.assertEqual(run.returncode, 0, run.stderr)
                path = self.backup_of(run.stdout)
                with open(path) as f:
                    text = f.read()
                self.assertIn('serial "%s"\n' % self.serial(serial), text)
                self.assertIn("setting angle_gl_driver_selection_pkgs unset\n", text)
                for key, value in AWKWARD.items():
                    self.assertIn("setting %s %s\n" % (key, json.dumps(value)), text)
                self.assertIn("property %s %s\n" % (BACKEND, json.dumps(backend) if backend
                                                    else "unset"), text)
                self.assertNotEqual(dev.settings(), before)

                r = self.deploy({serial: phone}, "restore", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(dev.settings(), before)
                self.assertEqual(dev.props()[BACKEND], restored)
                self.assertIn("5 of 7 keys written (2 already matched), all read back as saved",
                              r.stdout)

    def test_restore_names_each_key_that_did_not_come_back(self):
        phone = self.sim_phone("R1", "android14", gpu=RECORDS)
        with open(self.gamelist, "w") as f:
            f.write(GAMES)
        path = self.backup_of(self.deploy({"R1": phone}, "run", self.gamelist).stdout)
        with open(os.path.join(self.sims["R1"].state, "settings_refused"), "w") as f:
            f.write("angle_gl_driver_selection_pkgs\nupdatable_driver_production_opt_in_apps\n")
        r = self.deploy({"R1": phone}, "restore", path)
        self.assertEqual(r.returncode, 1)
        missed = re.findall(r"^deploy: %s: setting (\S+) did not come back: saved unset, "
                            r"reads .*$" % re.escape(self.serial("R1")), r.stderr, re.M)
        # Its packages refused, the pair's values are not written either.
        self.assertEqual(missed, ["angle_gl_driver_selection_pkgs",
                                  "angle_gl_driver_selection_values",
                                  "updatable_driver_production_opt_in_apps"])
        self.assertIn("Permission denial", r.stderr)
        self.assertNotIn("read back as saved", r.stdout)

    def test_restore_refuses_another_devices_backup_and_broken_files(self):
        # B2 holds other values than A1 held, so a restore onto it writes.
        devices = {"A1": self.sim_phone("A1", "android14", gpu=RECORDS),
                   "B2": self.sim_phone("B2", "android14",
                                        settings=dict(AWKWARD, angle_gl_driver_selection_pkgs="b"),
                                        props={BACKEND: "skiavk"})}
        a1, b2 = self.sims["A1"], self.sims["B2"]
        serials = self.attach(devices)

        def state(dev):  # a property cannot be removed: empty reads as unset
            return dev.settings(), dev.props().get(BACKEND) or None
        saved = state(a1)
        with open(self.gamelist, "w") as f:
            f.write(GAMES)
        path = self.backup_of(self.deploy(devices, "run", "-s", serials["A1"], "-b", self.tmp + "/mine",
                                          self.gamelist).stdout)
        self.assertEqual(os.path.dirname(path), self.tmp + "/mine")
        self.assertNotEqual(a1.settings(), saved[0])
        broken = os.path.join(self.tmp, "broken.txt")
        with open(path) as f:
            text = f.read()
        refused = ("deploy: %s is a backup of %s, not of %s; add --force to restore it there\n"
                   % (path, serials["A1"], serials["B2"]))
        b2_before = state(b2)

        def differing(dev):
            now = state(dev)
            return sum(now[0].get(k) != saved[0].get(k) for k in SETTING_KEYS) + \
                (now[1] != saved[1])
        self.assertEqual(differing(b2), 7)
        cases = [
            # args, backup text (None: the backup itself), status, what it
            # prints, the phone to check and the values it must then hold
            (["-s", serials["B2"]], None, 1, refused, b2, b2_before),
            (["-s", serials["B2"], "--force"], None, 0,
             "restored %s from %s: 7 of 7 keys written" % (serials["B2"], path), b2, saved),
            ([], text.replace("setting angle_gl_driver_selection_pkgs unset",
                              "setting other_key unset"), 1, " line 8 is not a line", a1,
             state(a1)),
            ([], text.replace('serial "%s"' % serials["A1"], "serial A1"), 1,
             " line 6 is not a line", a1, state(a1)),
            ([], None, 0, "restored %s from %s: %d of 7 keys written" % (
                serials["A1"], path, differing(a1)), a1, saved),
        ]
        for args, content, status, message, dev, after in cases:
            with self.subTest(args=args, message=message):
                if content is not None:
                    with open(broken, "w") as f:
                        f.write(content)
                r = self.deploy(devices, "restore", broken if content else path, *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stdout if status == 0 else r.stderr)
                self.assertEqual(state(dev), after)

    def test_a_preview_build_is_planned_as_the_tool_reads_it_and_the_plan_says_so(self):
        # The tool takes a release it cannot read for Android 10 and writes
        # the driver lists' old names, which the newest release does not read.
        phone = self.sim_phone("PV", "android16", props={"ro.build.version.release": "Baklava"})
        dev = self.sims["PV"]
        with open(self.gamelist, "w") as f:
            f.write(profiles.gamelist(profiles.load("android16")))
        plan = self.deploy({"PV": phone}, "plan", self.gamelist)
        self.assertEqual(plan.returncode, 0, plan.stderr)
        self.assertIn("\na preview build (Android Baklava): the tool takes a release it cannot "
                      "read for Android 10, so it writes the driver lists under their names "
                      "before Android 12 (game_driver_opt_in_apps, game_driver_opt_out_apps), "
                      "which this release does not read (it reads "
                      "updatable_driver_production_opt_in_apps and "
                      "updatable_driver_production_opt_out_apps)\n", plan.stdout)
        run = self.deploy({"PV": phone}, "run", self.gamelist)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run_plan_table(run.stdout), run_plan_table(plan.stdout))
        self.assertTrue(dev.settings().get("game_driver_opt_in_apps"))

    def test_main_runs_twice_in_one_process_as_in_two(self):
        # Most tests run deploy's main in their own process: nothing of one
        # call (its --sim, its server, its signal handlers) may reach the next.
        devices = {"T": self.sim_phone("T", "android14", gpu=RECORDS)}
        self.attach(devices)
        runs = [("status",), ("plan", self.gamelist), ("status", "-H", "127.0.0.1")]

        def core(r):
            out = re.sub(r"read at \d\d:\d\d:\d\d UTC", "", r.stdout)
            return r.returncode, re.sub(r"(?m)^ Date +: .*$", "", out), r.stderr

        inside = [core(self.deploy(devices, *args)) for args in runs]
        handlers = signal.getsignal(signal.SIGTERM), signal.getsignal(signal.SIGHUP)
        outside = [core(subprocess.run(["sh", DEPLOY] + list(args),
                                       env=self.env(), cwd=self.tmp, capture_output=True,
                                       text=True)) for args in runs]
        self.assertEqual(inside, outside)
        self.assertEqual((signal.getsignal(signal.SIGTERM), signal.getsignal(signal.SIGHUP)),
                         handlers)

    def test_without_d_the_kept_build_is_pushed_checked_unless_a_local_build_is_newer(self):
        copy = os.path.join(self.tmp, "checkout")
        for part in ("facts", "scripts", "sim", "prebuilt"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(copy, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        kept = os.path.join(copy, "prebuilt", "velquor64")
        with open(kept, "rb") as f:
            kept_bytes = f.read()
        local = os.path.join(copy, "build-android-arm64", "velquor64")

        def newer_local():
            os.makedirs(os.path.dirname(local))
            with open(local, "wb") as f:
                f.write(b"\x7fELF local build")
            os.utime(local, (os.path.getmtime(kept) + 60,) * 2)

        def tampered():
            with open(kept, "ab") as f:
                f.write(b"\0")

        cases = [
            # how the checkout is changed, status, the line said, what is pushed
            (None, 0, r"^build: prebuilt/velquor64 \(kept in the checkout, sha256 [0-9a-f]{64}",
             kept_bytes),
            (newer_local, 0, r"^build: %s \(a local build, newer than prebuilt/velquor64\)"
             % re.escape(local), b"\x7fELF local build"),
            (tampered, 1, r"prebuilt/velquor64 is not the file prebuilt/SHA256SUMS names", None),
        ]
        for change, status, said, pushed in cases:
            with self.subTest(change=change and change.__name__):
                self.forget()
                if os.path.exists(local):
                    shutil.rmtree(os.path.dirname(local))
                if change:
                    change()
                phone = self.phone("arm64-v8a")
                r = self.deploy({"K": phone}, "run", self.gamelist, builds=False,
                                script=os.path.join(copy, "scripts", "deploy"))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertRegex(r.stdout + r.stderr, "(?m)" + said)
                path = os.path.join(self.folder("K"), "fs", "data/local/tmp/velquor64")
                if pushed is None:
                    self.assertFalse(os.path.exists(path))
                else:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), pushed)

    def test_defaults_back_up_in_velquor_backups_and_build_the_host_tool_for_the_plan(self):
        # A copy of the host side in a folder whose name holds a space, with
        # no build: the plan builds one with cmake (a stand-in that records
        # its calls and puts the real build in place) before it runs.
        copy = os.path.join(self.tmp, "check out")
        for part in ("facts", "scripts", "sim"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(copy, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        tools = os.path.join(self.tmp, "tools")
        os.makedirs(tools)
        with open(os.path.join(tools, "cmake"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s|%s\\n" "$PWD" "$*" >>"$CMAKE_LOG"\n'
                    'if [ "$1" = --build ]; then\n'
                    '    mkdir -p build && cp "$TOOL" "$DEVSIM" build/\nfi\n')
        os.chmod(os.path.join(tools, "cmake"), 0o755)
        env = self.env()
        env["PATH"] = tools + ":" + env["PATH"]
        del env["VELQUOR_BACKUP_DIR"], env["VQR_BINARY"], env["VQR_DEVSIM"]
        env.update(CMAKE_LOG=os.path.join(self.tmp, "cmake.log"), TOOL=BINARY, DEVSIM=DEVSIM)
        devices = {"A1": self.sim_phone("A1", "android14", gpu=RECORDS)}
        dev = self.sims["A1"]
        with open(self.gamelist, "w") as f:
            f.write(GAMES)
        before = (dev.settings(), dev.props())
        plan = self.deploy(devices, "plan", self.gamelist, env=env,
                           script=os.path.join(copy, "scripts", "deploy"))
        self.assertEqual(plan.returncode, 0, plan.stderr)
        self.assertEqual(plan.stderr, "deploy: building the host tool and the simulated device "
                         "in %s for plan (once; it takes a minute or so)\n"
                         % os.path.join(copy, "build"))
        with open(env["CMAKE_LOG"]) as f:
            self.assertEqual(f.read(), "%s|--preset host\n%s|--build --preset host -j%d --target "
                             "velquor devsim\n" % (copy, copy, os.cpu_count() or 1))
        self.assertRegex(plan.stdout, r"\* angle_gl_driver_selection_pkgs +\(unset\) +"
                                      r"com\.example\.angle,com\.example\.gl\n")
        self.assertEqual((dev.settings(), dev.props()), before)
        self.assertEqual([d for d, _, _ in os.walk(copy) if d.endswith("__pycache__")], [])

        run = self.deploy(devices, "run", self.gamelist, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        path = self.backup_of(run.stdout)
        self.assertEqual(os.path.dirname(path), "velquor-backups")
        with open(os.path.join(self.tmp, path)) as f:
            self.assertIn('setting angle_gl_driver_selection_pkgs unset\n', f.read())
        self.assertEqual(dev.settings()["angle_gl_driver_selection_pkgs"],
                         "com.example.angle,com.example.gl")

    def test_plan_without_root_uses_a_user_namespace_or_says_what_it_needs(self):
        phone = self.sim_phone("N1", "android14", gpu=RECORDS)
        with open(self.gamelist, "w") as f:
            f.write(GAMES)
        fake = os.path.join(self.tmp, "nounshare")
        os.makedirs(fake)
        with open(os.path.join(fake, "unshare"), "w") as f:
            f.write("#!/bin/sh\n"
                    "echo 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n")
        os.chmod(os.path.join(fake, "unshare"), 0o755)
        env = self.env()
        env["PATH"] = fake + ":" + env["PATH"]
        r = self.deploy({"N1": phone}, "plan", self.gamelist, env=env)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("\n"), 1)
        self.assertIn("run as root, or on a host that allows unprivileged user namespaces",
                      r.stderr)

        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        if shutil.which("setpriv") is None or os.geteuid() != 0:
            self.skipTest("needs root and setpriv to run the plan as another user")
        reach = ["sh", "-c", 'test -r "$1" && test -x "$2" && test -x "$3"', "-",
                 DEPLOY, BINARY, DEVSIM]
        if subprocess.run(nobody + reach).returncode != 0:
            self.skipTest("the checkout or the build cannot be read by another user")
        for dirpath, dirnames, filenames in os.walk(self.tmp):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                os.lchown(name, 65534, 65534)
        userns = subprocess.run(nobody + ["unshare", "-r", "-m", "true"]).returncode == 0
        r = self.deploy({"N1": phone}, "plan", self.gamelist, prefix=nobody)
        if userns:
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertRegex(r.stdout, r"\* angle_gl_driver_selection_pkgs +\(unset\) +"
                                       r"com\.example\.angle,com\.example\.gl\n")
        else:
            self.assertEqual(r.returncode, 1)
            self.assertIn("unprivileged user namespaces (unshare -r -m)", r.stderr)


if __name__ == "__main__":
    unittest.main()
