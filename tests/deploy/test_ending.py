"""Every way a deploy command ends leaves the phone in a known state: a trial
ended by a signal or by its run failing puts the ANGLE pair back and says
so; the trial judges a game by the record the run reads; a restore cut by
Ctrl-C, or holding a value too long for a command line, says what it wrote
and what not, and never leaves the pair's lists of different length; a
second command on a phone is refused while the first holds its lock."""

import contextlib
import json
import os
import re
import signal
import subprocess
import time
import unittest

from fixture import ADB_PATH, BACKEND, DEPLOY, SUMMARY, DeployCase, profiles
from sim import gpu_stats
from test_trial import ANGLE, EARLIER, PKGS, RACER, VALUES, dump, starts
from vqrdeploy import interrupts
from vqrdeploy.running.trial import START

LAUNCHER = (START % RACER).split()


def poll(what, timeout=120):
    """Waits until what() is true; what it returned."""
    deadline = time.monotonic() + timeout
    while True:
        got = what()
        if got or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


class Ending(DeployCase):
    def setUp(self):
        super().setUp()
        # Where hold_adb puts an adb of its own before the real one.
        self.bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin_dir)

    def env(self, with_adb=True):
        env = dict(super().env(with_adb), VELQUOR_LOCK_DIR=os.path.join(self.tmp, "locks"))
        env["PATH"] = self.bin_dir + ":" + env["PATH"]
        return env

    def start(self, devices, *args):
        """scripts/deploy in a session of its own, as a shell's job is, so
        that a signal can go to the whole job as a terminal sends it."""
        self.attach(devices)
        # The commands that push the tool take -d, after the command's word.
        builds = ["-d", self.builds] if args[0] in ("run", "try-angle") else []
        return subprocess.Popen(["sh", DEPLOY, args[0]] + builds + list(args[1:]), env=self.env(),
                                cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True)

    def trial_phone(self, serial, locked, gpu=None, profile="android14"):
        launch = {ANGLE: "angle", RACER: "angle"}
        phone = self.sim_phone(serial, profile, settings=EARLIER, launch=launch,
                               gpu=gpu or dump(RACER), locked=locked)
        with open(self.gamelist, "w") as f:
            f.write("%s\n%s\n" % (ANGLE, RACER))
        return phone

    def test_every_way_out_of_a_trial_puts_the_pair_back_or_names_the_restore(self):
        back = "it was force-stopped and the ANGLE pair is back as saved in {path}; the tool " \
               "was not started"
        cases = [
            # the adb call held until the end comes (None: the trial's wait
            # on a locked phone), how it ends, exit status, what it says
            # after "SERIAL: ", whether the pair is back
            (None, signal.SIGINT, 130, "interrupted while %s was tried; %s" % (RACER, back), 1),
            (None, signal.SIGTERM, 143, "ended by SIGTERM while %s was tried; %s" % (RACER, back),
             1),
            (None, signal.SIGHUP, 129, "ended by SIGHUP (the terminal closed) while %s was tried; "
                                       "%s" % (RACER, back), 1),
            ("push", "offline", 1, "the run after the trial failed; the ANGLE pair could not be "
                                   "put back: when the phone is reachable, run scripts/deploy "
                                   "restore {path}", 0),
            # A folder where the tool goes: the phone's shell cannot start it.
            ("folder", None, 1, "the run after the trial failed; the ANGLE pair is back as saved "
                                "in {path}; the tool was not started", 1),
            ("--execute", signal.SIGTERM, 143, "ended by SIGTERM; the ANGLE pair is back as saved "
                                               "in {path}; the tool may have changed other keys "
                                               "before it was cut off: scripts/deploy restore "
                                               "{path} puts every key back", 1),
        ]
        for n, (held, how, status, said, put_back) in enumerate(cases):
            with self.subTest(how=how, held=held):
                serial = "T%d" % n
                # Locked, the phone starts the game and writes no record: the
                # trial waits for it until the end comes.
                phone = self.trial_phone(serial, locked=held is None)
                dev = self.sims[serial]
                if held == "folder":
                    os.makedirs(os.path.join(self.adb_dir, serial, "fs/data/local/tmp/velquor64"))
                    held = None
                hold = self.hold_adb(held, "hold%d" % n) if held else None
                before = dev.settings()
                proc = self.start({serial: phone}, "try-angle", "--wait", "600", self.gamelist)
                self.assertTrue(poll(lambda: os.path.exists(os.path.join(hold, "held")) if hold
                                     else starts(dev)), "no state to end the trial in")
                if how is None:
                    pass
                elif how == "offline":
                    self.attach({serial: dict(phone, state="offline")})
                else:
                    os.killpg(proc.pid, how)
                if hold:
                    open(os.path.join(hold, "go"), "w").close()
                out, err = proc.communicate(timeout=300)
                path = self.backup_of(out)
                self.assertEqual(proc.returncode, status, err)
                self.assertIn("deploy: %s: %s\n" % (self.serial(serial), said.format(path=path)),
                              err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(starts(dev), [LAUNCHER])
                if not put_back:
                    self.assertEqual(dev.settings()[VALUES], "angle,angle")
                    r = self.deploy({serial: phone}, "restore", path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(dev.settings(), before)
                if hold:
                    os.remove(os.path.join(self.bin_dir, "adb"))

    def test_the_trial_judges_a_game_by_the_record_the_run_reads(self):
        # Two records of the game: ANGLE loads into the system driver's, but
        # the run reads the last, the updatable driver's, which stays off it.
        apps = [gpu_stats.App(ANGLE, angle=1), gpu_stats.App(RACER, loads=2),
                gpu_stats.App(RACER, driver_version=5)]
        gpu = gpu_stats.gpu_dump(14, apps, shuffle=False)
        self.assertLess(gpu.index("driverVersionCode = 0\ncpu"),
                        gpu.index("driverVersionCode = 5\ncpu"))
        phone = self.trial_phone("J", locked=False, gpu=gpu)
        r = self.deploy({"J": phone}, "try-angle", "--wait", "60", self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("  %s: started but did not load ANGLE; its record of driverVersionCode = 0 "
                      "says ANGLE loaded, but the run reads only its last record "
                      "(driverVersionCode = 5), which does not say so\n" % RACER, r.stdout)
        self.assertEqual(self.sims["J"].settings()[VALUES], "angle,native")

    def test_on_android_13_the_trial_says_it_cannot_tell_vulkan_games(self):
        phone = self.sim_phone("V13", "android13")
        with open(self.gamelist, "w") as f:
            f.write(profiles.gamelist(profiles.load("android13")))
        r = self.deploy({"V13": phone}, "try-angle", "--wait", "1", self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(Android 13's records do not say whether a game draws with Vulkan, so the "
                      "trial cannot tell Vulkan games from GLES ones: it tries those the plan "
                      "would set to native, and a Vulkan game among them shows as not loading "
                      "ANGLE)\n", r.stdout)

    def restore_file(self, serial, values):
        """A backup of the phone holding values (unset for the keys not given)."""
        path = os.path.join(self.tmp, serial + "-backup.txt")
        keys = [("setting", k) for k in (PKGS, VALUES, "game_driver_opt_in_apps",
                                         "game_driver_opt_out_apps",
                                         "updatable_driver_production_opt_in_apps",
                                         "updatable_driver_production_opt_out_apps")]
        lines = ['serial "%s"\n' % serial] + [
            "%s %s %s\n" % (kind, key, "unset" if values.get(key) is None else
                            json.dumps(values[key])) for kind, key in keys + [("property", BACKEND)]]
        with open(path, "w") as f:
            f.write("".join(lines) + "end 7 keys\n")
        return path

    def hold_adb(self, words, name="hold"):
        """Puts an adb first on PATH that holds the call whose line holds
        words until the file go exists, having made the file held, then
        lets the real adb make it."""
        hold = os.path.join(self.tmp, name)
        os.makedirs(hold)
        wrapper = os.path.join(self.bin_dir, "adb")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *"%s"*) : > %s/held; while [ ! -e %s/go ]; do '
                    'sleep 0.05; done;; esac\nexec %s "$@"\n'
                    % (words, hold, hold, os.path.join(ADB_PATH, "adb")))
        os.chmod(wrapper, 0o755)
        return hold

    def test_an_interrupted_run_waits_for_the_tool_holding_the_lock_then_names_the_restore(self):
        # The tool goes on after Ctrl-C (it ignores the hang-up) and writes
        # once it is let go.
        phone = dict(self.phone("arm64-v8a"), runs_until="go",
                     leaves={"settings/global/%s" % PKGS: "written.late"})
        dev = self.sims["arm64-v8a0"]
        devices = {"T": phone}
        proc = self.start(devices, "run", self.gamelist)
        self.assertTrue(poll(lambda: os.path.exists(os.path.join(dev.state, "pids",
                                                                 "velquor64"))))
        os.killpg(proc.pid, signal.SIGINT)
        # Read from the pipe itself, nothing kept in a buffer of ours, so that
        # communicate() below gets all the rest.
        said = ""
        while "waiting for it to end" not in said:
            got = os.read(proc.stderr.fileno(), 4096).decode()
            self.assertTrue(got, "deploy ended without waiting: " + said)
            said += got
        self.assertIsNone(proc.poll())
        # Meanwhile the phone is still locked for any other change.
        other = self.deploy(devices, "run", self.gamelist)
        self.assertEqual(other.returncode, 1)
        self.assertIn("another deploy command is changing this phone", other.stderr)
        open(os.path.join(self.folder("T"), "go"), "w").close()
        out, err = proc.communicate(timeout=300)
        err = said + err
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(dev.settings()[PKGS], "written.late")
        ended = err.find("the tool has ended")
        self.assertGreater(ended, 0, err)
        self.assertRegex(err[ended:], r"to undo the run: scripts/deploy restore .*\S+\n")
        self.assertNotIn("to undo", err[:ended])

    def test_one_phone_reached_under_two_names_is_locked_as_one(self):
        # The same server as 127.1: adb reaches the same phone, which the
        # lock knows by its own serial number (ro.serialno).
        for number, refused in (("R58M123ABC", True), ("", False)):
            with self.subTest(number=number):
                name = "N" + (number or "none")
                props = {"ro.product.cpu.abi": "arm64-v8a", "ro.serialno": number}
                phone = {"abi": "arm64-v8a", "output": SUMMARY, "status": 0,
                         "log": "report\n", "runs_until": "go",
                         "sim": self.sim(name, props=props)}
                dev = self.sims[name]
                self.attach({name: phone})
                proc = self.start({name: phone}, "run", "-s", self.serial(name), self.gamelist)
                self.assertTrue(poll(lambda: os.path.exists(os.path.join(dev.state, "pids",
                                                                         "velquor64"))))
                other = self.start({name: phone}, "run", "-H", "127.1", "-P", str(self.server.port),
                                   "-s", self.serial(name), self.gamelist)
                if refused:
                    # Refused before it changes anything: it ends while the
                    # first still runs.
                    said = other.communicate(timeout=300)[1]
                    self.assertEqual(other.returncode, 1, said)
                    self.assertIn("another deploy command is changing this phone", said)
                    self.assertIsNone(proc.poll())
                open(os.path.join(self.folder(name), "go"), "w").close()
                err = proc.communicate(timeout=300)[1]
                self.assertEqual(proc.returncode, 0, err)
                if not refused:
                    # Without a serial number the two names are two phones,
                    # as before: the second run is not held back.
                    said = other.communicate(timeout=300)[1]
                    self.assertNotIn("another deploy command", said)

    def test_a_restore_cut_by_ctrl_c_says_what_it_wrote_and_what_not(self):
        phone = self.sim_phone("C", "android14", settings=EARLIER)
        dev = self.sims["C"]
        serial = self.attach({"C": phone})["C"]
        saved = {PKGS: "a.b,c.d", VALUES: "angle,native", "game_driver_opt_in_apps": "x.y",
                 "game_driver_opt_out_apps": "z.w",
                 "updatable_driver_production_opt_in_apps": "u.v", BACKEND: "skiagl"}
        path = self.restore_file(serial, saved)
        # Ctrl-C comes while the phone writes the first driver list.
        hold = self.hold_adb("settings put global game_driver_opt_in_apps")
        proc = self.start({"C": phone}, "restore", path)
        self.assertTrue(poll(lambda: os.path.exists(os.path.join(hold, "held"))))
        os.killpg(proc.pid, signal.SIGINT)
        open(os.path.join(hold, "go"), "w").close()
        out, err = proc.communicate(timeout=300)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(err, "deploy: {0}: interrupted during the restore: written: {1}, {2}, "
                              "game_driver_opt_in_apps; not written: game_driver_opt_out_apps, "
                              "updatable_driver_production_opt_in_apps, {3}\n"
                              "deploy: {0}: running the same restore again finishes it: "
                              "scripts/deploy restore {4}\n".format(serial, PKGS, VALUES,
                                                                      BACKEND, path))
        settings = dev.settings()
        self.assertEqual({k: settings.get(k) for k in (PKGS, VALUES, "game_driver_opt_in_apps",
                                                       "game_driver_opt_out_apps")},
                         dict(list(saved.items())[:3], game_driver_opt_out_apps=None))
        self.assertFalse(dev.props().get(BACKEND))

    def test_a_restore_writes_long_values_and_the_pair_whole_or_not_at_all(self):
        quotes = "'" * 40000 + "\n\n"  # quoted for a command line, four times as long
        huge = "a.b," * 40000          # 160000 bytes: more than one argument takes
        cases = [
            # the values saved, exit status, the keys then as saved, those not
            ({PKGS: "a.b", VALUES: "angle", "game_driver_opt_in_apps": quotes}, 0,
             [PKGS, VALUES, "game_driver_opt_in_apps"], []),
            ({PKGS: huge, VALUES: "angle", "game_driver_opt_out_apps": "z.w"}, 1,
             ["game_driver_opt_out_apps"], [PKGS, VALUES]),
        ]
        for n, (saved, status, written, unwritten) in enumerate(cases):
            with self.subTest(n=n):
                name = "V%d" % n
                phone = self.sim_phone(name, "android14", settings=EARLIER)
                before = self.sims[name].settings()
                serial = self.attach({name: phone})[name]
                path = self.restore_file(serial, saved)
                r = self.deploy({name: phone}, "restore", path)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                settings = self.sims[name].settings()
                for key in written:
                    self.assertEqual(settings.get(key), saved[key], key)
                for key in unwritten:
                    self.assertEqual(settings.get(key), before.get(key), key)
                if unwritten:
                    self.assertIn("deploy: %s: setting %s was not written: its saved value is "
                                  "160000 bytes, more than the phone's shell passes to a "
                                  "command (128 KiB); put it back another way\n"
                                  % (serial, PKGS), r.stderr)
                    self.assertRegex(r.stderr, r"not written: %s, %s\n" % (PKGS, VALUES))
                    self.assertNotIn("running the same restore again", r.stderr)

    def test_one_command_at_a_time_changes_a_phone(self):
        phone = self.trial_phone("K", locked=True)
        dev = self.sims["K"]
        proc = self.start({"K": phone}, "try-angle", "--wait", "600", self.gamelist)
        self.assertTrue(poll(lambda: starts(dev)), "the trial started no game")
        # Its output waits in a pipe's buffer; the backup is on disk.
        path = os.path.join(self.backups, os.listdir(self.backups)[0])
        holder = r"scripts/deploy try-angle -d %s --wait 600 %s \(pid \d+, started " \
                 r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\)" % (re.escape(self.builds),
                                                           re.escape(self.gamelist))
        for args in (["run", self.gamelist], ["restore", path], ["try-angle", self.gamelist]):
            with self.subTest(args=args):
                calls = len(dev.calls())
                r = self.deploy({"K": phone}, *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, r"deploy: %s: another deploy command is changing this "
                                           r"phone: %s; nothing was done: wait for it to end, or "
                                           r"end it, and try again\n"
                                 % (re.escape(self.serial("K")), holder))
                self.assertEqual(len(os.listdir(self.backups)), 1)
                self.assertFalse([c for c in dev.calls()[calls:] if c[1] != "dumpsys" and
                                  c[1:3] != ["settings", "list"] and
                                  c[1:3] != ["settings", "get"] and c[1] != "getprop"])
        self.assertEqual(self.deploy({"K": phone}, "status").returncode, 0)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate(timeout=300)
        # Killed, it could let go of nothing: its lock is told from a live one.
        r = self.deploy({"K": phone}, "restore", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr, r"^deploy: %s: %s ended without letting go of the phone's "
                                   r"lock; it is taken over\n$"
                         % (re.escape(self.serial("K")), holder))
        r = self.deploy({"K": phone}, "restore", path)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


class Held(unittest.TestCase):
    def test_a_held_step_ends_before_the_signal_that_came_in_it_is_raised(self):
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for nested in (False, True):
                with self.subTest(signum=signum, nested=nested):
                    steps = []
                    with self.assertRaises(KeyboardInterrupt) as e:
                        with interrupts.held():
                            with interrupts.held() if nested else contextlib.nullcontext():
                                os.kill(os.getpid(), signum)
                                steps.append("signalled")
                            steps.append("inner step done")
                        steps.append("not reached")
                    self.assertEqual(steps, ["signalled", "inner step done"])
                    self.assertEqual(interrupts.status(e.exception), 128 + signum)


if __name__ == "__main__":
    unittest.main()
