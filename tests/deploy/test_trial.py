"""scripts/deploy try-angle on simulated phones: each GLES game started once
with ANGLE chosen, the run that follows keeping ANGLE where it loaded, the
games it must not start, the releases it refuses, and a trial cut short."""

import json
import os
import re
import signal
import subprocess
import time
import unittest

from fixture import BACKEND, DEPLOY, DeployCase
from sim import gpu_stats
from vqrdeploy.running.trial import monkey_line

PKGS, VALUES = "angle_gl_driver_selection_pkgs", "angle_gl_driver_selection_values"
ANGLE, RACER, PUZZLE, BOARD, VULKAN, STICKY = (
    "com.example.angle", "com.example.racer", "com.example.puzzle", "com.example.board",
    "com.example.vulkan", "com.example.sticky")
# A pair an earlier run left: one game of the list on native, an app outside it.
EARLIER = {PKGS: "com.old.app,%s" % RACER, VALUES: "angle,native"}


def monkey(game):
    """The start the trial asks for: a mix without system keys, which a
    phone with none refuses otherwise."""
    return ["monkey", "-p", game, "-c", "android.intent.category.LAUNCHER", "--pct-syskeys",
            "0", "1"]


def dump(*gles):
    """Android 14 statistics: a game on ANGLE, a Vulkan game, GLES games, and
    STICKY, whose system driver's record is on ANGLE from an earlier start;
    its last record, of the updatable driver, is not, so the tool takes it
    for a GLES game."""
    apps = [gpu_stats.App(ANGLE, angle=1), gpu_stats.App(VULKAN, vulkan=1),
            gpu_stats.App(STICKY, angle=1)] + [gpu_stats.App(g, loads=2) for g in gles]
    return gpu_stats.gpu_dump(14, apps, driver0="com.example.gamedriver", ui_vulkan=True) + \
        gpu_stats.gpu_record(STICKY, driver_version=514, loads=2)


def starts(dev):
    """The games started on the phone, in order, as each was started."""
    return [c[1:] for c in dev.calls() if c[1] == "monkey" or c[1:3] == ["am", "start"]]


class TryAngle(DeployCase):
    def trial_phone(self, serial, games, profile="android14", **state):
        # Every game could start; only the trial's choice of games keeps the
        # Vulkan one and the one on ANGLE from being started.
        launch = {ANGLE: "angle", VULKAN: "angle", RACER: "angle", PUZZLE: "native",
                  BOARD: "none", STICKY: "native"}
        phone = self.sim_phone(serial, profile, settings=EARLIER, launch=launch, **state)
        with open(self.gamelist, "w") as f:
            f.write("".join(g + "\n" for g in games))
        return phone

    def test_each_gles_game_is_tried_once_and_keeps_angle_only_where_it_loaded(self):
        cases = [
            # serial, locked phone, no system keys, game list, what each game
            # tried shows, the pair after (the games tried follow the one on
            # ANGLE in it), the trial's table: game, its word in the pair
            # before, trial, after. STICKY's start loads the native driver:
            # its flag, set by an earlier start, stays 1 and only its GLES
            # loading times grow. A phone without system keys starts them all
            # the same.
            (serial, False, no_keys, [ANGLE, RACER, VULKAN, PUZZLE, BOARD, STICKY],
             {RACER: "loaded ANGLE", PUZZLE: "started but did not load ANGLE",
              BOARD: "did not start: it has no launcher activity (monkey found none)",
              STICKY: "started but did not load ANGLE"},
             "angle,angle,native,native,native",
             [(ANGLE, "-", "already on ANGLE (not started)", "angle"),
              (RACER, "native", "loaded ANGLE", "angle"),
              (PUZZLE, "-", "no ANGLE", "native"), (BOARD, "-", "did not start", "native"),
              (STICKY, "-", "no ANGLE", "native")])
            for serial, no_keys in (("U", False), ("K", True))
        ] + [
            ("L", True, False, [VULKAN, ANGLE, RACER],
             {RACER: "no new record within 1 s (did it start? is the phone unlocked, does the "
                     "game have a launcher icon?)"},
             "angle,native",
             [(ANGLE, "-", "already on ANGLE (not started)", "angle"),
              (RACER, "native", "no record", "native")]),
        ]
        for serial, locked, no_keys, games, lines, values, rows in cases:
            with self.subTest(locked=locked, no_system_keys=no_keys):
                phone = self.trial_phone(serial, games, gpu=dump(RACER, PUZZLE, BOARD),
                                         locked=locked, no_system_keys=no_keys)
                dev = self.sims[serial]
                before = (dev.settings(), dev.props())
                r = self.deploy({serial: phone}, "try-angle", "--wait", "1", self.gamelist)
                self.assertEqual(r.returncode, 0, r.stderr)
                for game, said in lines.items():
                    self.assertIn("  %s: %s\n" % (game, said), r.stdout)

                tried = list(lines)
                self.assertEqual(starts(dev), [monkey(g) for g in tried])
                # The pair puts every game on angle before the first start.
                calls = [c[1:] for c in dev.calls()]
                trial_values = ["settings", "put", "global", VALUES,
                                ",".join(["angle"] * (1 + len(tried)))]
                first = calls.index(starts(dev)[0])
                self.assertIn(trial_values, calls[:first])
                self.assertIn(["settings", "put", "global", PKGS, ",".join([ANGLE] + tried)],
                              calls[:first])
                # Each game is stopped before it starts, so that it starts
                # afresh, and again before the next one starts.
                for game, following in zip(tried, tried[1:] + [None]):
                    at = calls.index(starts(dev)[tried.index(game)])
                    end = calls.index(starts(dev)[tried.index(following)]) if following \
                        else len(calls)
                    stops = [i for i, c in enumerate(calls[:at]) if c[:2] == ["am", "force-stop"]]
                    self.assertEqual(calls[stops[-1]], ["am", "force-stop", game])
                    self.assertGreater(stops[-1], calls.index(trial_values))
                    self.assertIn(["am", "force-stop", game], calls[at:end])

                settings, props = dev.settings(), dev.props()
                self.assertEqual(settings[PKGS], ",".join([ANGLE] + tried))
                self.assertEqual(settings[VALUES], values)
                self.assertNotEqual(props.get(BACKEND), before[1].get(BACKEND))
                path = self.backup_of(r.stdout)
                named = os.path.basename(path).rsplit("-", 2)[0] + "-"
                self.assertEqual(len([f for f in os.listdir(self.backups)
                                      if f.startswith(named)]), 1)
                with open(path) as f:
                    saved = f.read()
                for key in (PKGS, VALUES):
                    self.assertIn("setting %s %s\n" % (key, json.dumps(before[0][key])), saved)
                self.assertIn("[+] VQR applied for Android 14.", r.stdout)
                table = r.stdout.split("--- trial\n", 1)[1]
                self.assertEqual([tuple(re.split("  +", line)) for line in table.splitlines()],
                                 [("game", "before", "trial", "after")] + rows, table)

    def test_below_android_13_it_refuses_and_changes_and_starts_nothing(self):
        phone = self.trial_phone("A12", ["com.example.gles", ANGLE], profile="android12")
        dev = self.sims["A12"]
        before = (dev.settings(), dev.props())
        r = self.deploy({"A12": phone}, "try-angle", "--wait", "1", self.gamelist)
        self.assertEqual(r.returncode, 1)
        self.assertIn("deploy: %s: try-angle needs Android 13 or later" % self.serial("A12"),
                      r.stderr)
        self.assertIn("nothing was changed or started", r.stderr)
        self.assertEqual((dev.settings(), dev.props()), before)
        # Only the phone's serial number (for the lock) and then the release
        # (its API level and name, in one adb call) were read, before any
        # other read (the replay's) of the phone.
        self.assertEqual([c[1:] for c in dev.calls()], [["getprop", "ro.serialno"],
                                                        ["getprop", "ro.build.version.sdk"],
                                                        ["getprop", "ro.build.version.release"]])
        self.assertEqual(len(self.calls()), 2, self.calls())
        self.assertFalse(os.path.exists(self.backups))

    def test_a_trial_cut_short_puts_the_pair_back_and_starts_nothing_more(self):
        # A locked phone: the game starts and writes no record, so the trial
        # waits for it until it is cut short.
        for how in ("interrupt", "phone lost"):
            with self.subTest(how=how):
                name = "I" if how == "interrupt" else "G"
                phone = self.trial_phone(name, [ANGLE, RACER, PUZZLE],
                                         gpu=dump(RACER, PUZZLE), locked=True)
                dev = self.sims[name]
                before = (dev.settings(), dev.props())
                serial = self.attach({name: phone})[name]
                proc = subprocess.Popen(["sh", DEPLOY, "try-angle", "-d", self.builds,
                                         "--wait", "600", self.gamelist], env=self.env(),
                                        cwd=self.tmp, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                # Generous guards: only a regression that never ends meets them.
                deadline = time.monotonic() + 600
                while not starts(dev) and time.monotonic() < deadline and proc.poll() is None:
                    time.sleep(0.05)
                self.assertTrue(starts(dev), "the trial never started a game")
                if how == "interrupt":
                    os.kill(proc.pid, signal.SIGINT)
                else:
                    self.attach({name: dict(phone, state="offline")})
                out, err = proc.communicate(timeout=600)

                self.assertEqual(starts(dev), [monkey(RACER)])
                self.assertFalse([c for c in self.calls() if "push" in c or
                                  "--execute" in c[-1]])
                path = self.backup_of(out)
                if how == "interrupt":
                    self.assertEqual(proc.returncode, 130, err)
                    self.assertIn("deploy: %s: interrupted while %s was tried; it was "
                                  "force-stopped and the ANGLE pair is back as saved in %s"
                                  % (serial, RACER, path), err)
                    calls = [c[1:] for c in dev.calls()]
                    self.assertIn(["am", "force-stop", RACER],
                                  calls[calls.index(starts(dev)[0]):])
                    self.assertEqual((dev.settings(), dev.props()), before)
                else:
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertIn("deploy: %s: the trial was cut short while %s was tried; the "
                                  "ANGLE pair could not be put back: when the phone is "
                                  "reachable, run scripts/deploy restore %s"
                                  % (serial, RACER, path), err)
                    self.assertEqual(dev.settings()[VALUES], "angle,angle,angle")
                    r = self.deploy({name: phone}, "restore", path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual((dev.settings(), dev.props()), before)


class MonkeyLine(unittest.TestCase):
    def test_what_monkey_said_instead_of_a_start(self):
        args = "  bash arg: -p\n  bash arg: com.a\n"
        for text, status, said in [
                (args + "** SYS_KEYS has no physical keys but with factor 2.0%.\n", 251,
                 "** SYS_KEYS has no physical keys but with factor 2.0%."),
                (args + "Error: something\r\nmore\n", 1, "more"),
                (args, 255, "nothing (status 255)"),
                ("", 0, "nothing (status 0)")]:
            with self.subTest(said):
                self.assertEqual(monkey_line(text, status), said)


if __name__ == "__main__":
    unittest.main()
