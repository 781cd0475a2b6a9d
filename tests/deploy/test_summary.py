"""What a run ends with (its status in words, the plan's table read from the
phone, the apps outside the list that lost a setting, the command that
undoes it), the rule that finds those apps, and the table's wrapping of long
values."""

import os
import re
import shlex
import unittest

from fixture import (BACKEND, SETTING_KEYS, DeployCase, profiles, run_plan_table, shown,
                     simdevice)

from vqrdeploy.shown import table
from vqrdeploy.shown.changetable import lost_settings

PKGS, VALUES, OLD_IN, OLD_OUT, NEW_IN, NEW_OUT = SETTING_KEYS


def state(**values):
    return {("setting", k): values.get(k) for k in SETTING_KEYS}


class Rules(unittest.TestCase):
    def test_apps_outside_the_list_that_lose_an_entry(self):
        games = ["com.game.a", "com.game.b"]
        cases = [
            # An outside app in the pair and both opt-in lists: one line for it.
            (state(**{PKGS: "com.old,com.game.a", VALUES: "native,angle", OLD_IN: "com.old",
                      NEW_IN: "com.old"}),
             state(**{PKGS: "com.game.a", VALUES: "angle"}),
             [("com.old", ["ANGLE choice native", "driver opt-in"])]),
            # A game of the list losing its opt-out is no outside app.
            (state(**{NEW_OUT: "com.game.b,com.other"}), state(),
             [("com.other", ["driver opt-out"])]),
            # Kept entries and a list left alone lose nothing.
            (state(**{NEW_IN: "com.keep", OLD_OUT: "com.x"}),
             state(**{NEW_IN: "com.keep,com.game.a", OLD_OUT: "com.x"}), []),
            # A pair Android ignores (lists of unequal length) still held it.
            (state(**{PKGS: "com.odd", VALUES: "angle,native"}), state(),
             [("com.odd", ["ANGLE pair entry (a pair Android ignores)"])]),
        ]
        for before, after, lost in cases:
            with self.subTest(before=before):
                self.assertEqual(lost_settings(before, after, games), lost)


class Table(unittest.TestCase):
    def test_long_values_wrap_in_their_column_and_the_columns_stay(self):
        long_list = ",".join("com.example.game%d" % i for i in range(6))
        one_name = "x" * 30
        rows = [("key", "before", "after"), ("a", long_list, "short"),
                ("b", one_name, long_list)]
        out = table.lines(rows, caps=(None, 20, 20))
        before_at, after_at = out[0].index("before"), out[0].index("after")
        for line in out:
            # Each piece is in its column: the after column starts at one place.
            self.assertLessEqual(len(line[before_at:after_at].rstrip()), 20, out)
            if len(line) > after_at:
                self.assertNotEqual(line[after_at], " ", out)
                self.assertLessEqual(len(line[after_at:]), 20, out)
        pieces = {"a": ["", ""], "b": ["", ""]}
        key = None
        for line in out[1:]:
            key = line[:1].strip() or key
            pieces[key][0] += line[before_at:after_at].rstrip()
            pieces[key][1] += line[after_at:]
        self.assertEqual(pieces, {"a": [long_list, "short"], "b": [one_name, long_list]})
        # Lists break after a comma.
        self.assertTrue(out[1][before_at:after_at].rstrip().endswith(","), out)


class RunSummary(DeployCase):
    def setUp(self):
        super().setUp()
        with open(self.gamelist, "w") as f:
            f.write(profiles.gamelist(profiles.load("android14")))

    def test_a_run_ends_with_its_status_what_changed_who_lost_and_how_to_undo_it(self):
        settings = {PKGS: "com.old.app,com.example.angle", VALUES: "native,angle",
                    NEW_OUT: "com.example.gles,com.old.tool"}
        for serial, fails, status, words in (
                ("S0", False, 0, "the run went through and every change applied"),
                ("S2", True, 2, "the run went through, but the phone refused some changes")):
            with self.subTest(status=status):
                phone = self.sim_phone(serial, "android14", settings=settings,
                                       setprop_fails=fails)
                dev = self.sims[serial]
                r = self.deploy({serial: phone}, "run", self.gamelist)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn("\n--- what the run did (exit status %d: %s" % (status, words),
                              r.stdout)
                now = dev.settings()
                rows = run_plan_table(r.stdout.split("--- what the run did")[1])
                self.assertEqual(rows[PKGS], (settings[PKGS], now[PKGS]))
                self.assertEqual(rows[NEW_OUT], (settings[NEW_OUT], shown(now.get(NEW_OUT))))
                self.assertEqual(rows[BACKEND], ("(unset)", shown(dev.props().get(BACKEND))))
                self.assertIn("\napps outside your list that lost their setting: com.old.app "
                              "(ANGLE choice native); com.old.tool (driver opt-out)\n", r.stdout)
                # The GLES games the re-check set back to native are named,
                # with the trial that can give them ANGLE.
                natives = [g for g, v in zip(now[PKGS].split(","), now[VALUES].split(","))
                           if v == "native" and g != "com.old.app"]
                self.assertTrue(natives, now)
                self.assertIn("\nGLES games force-stopped and set back to native: %s: the re-check "
                              "comes right after the stop" % ", ".join(natives), r.stdout)
                self.assertIn("\nto give them ANGLE where it loads (each started once on ANGLE, "
                              "then the run): scripts/deploy try-angle %s\nto undo it: "
                              % shlex.quote(self.gamelist), r.stdout)
                undo = re.search(r"^to undo it: (.*)$", r.stdout, re.M)
                self.assertTrue(undo, r.stdout)
                words_ = shlex.split(undo.group(1))
                self.assertEqual(words_[:2], ["scripts/deploy", "restore"])
                self.assertEqual(words_[2], self.backup_of(r.stdout))
                back = self.deploy({serial: phone}, *words_[1:])
                self.assertEqual(back.returncode, 0, back.stderr)
                self.assertEqual({k: v for k, v in dev.settings().items() if k in settings},
                                 settings)

    def test_the_plan_names_the_apps_that_would_lose_their_setting(self):
        phone = self.sim_phone("P1", "android14", settings={NEW_IN: "com.old.app"})
        r = self.deploy({"P1": phone}, "plan", self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\napps outside your list that lose their setting: com.old.app "
                      "(driver opt-in)\n", r.stdout)



class RestoreAfterRuns(DeployCase):
    def test_a_pattern_of_backups_names_the_oldest_and_the_oldest_undoes_both_runs(self):
        # A simulated phone of --sim: a backup of it restored without --sim
        # says how to reach it.
        sim = ("--sim", "android16")
        made = self.deploy({}, "status", *sim)
        self.assertEqual(made.returncode, 0, made.stderr)
        serial = re.search(r"made the simulated phone android16 \((\S+)\)", made.stderr).group(1)
        dev = simdevice.Device.open(os.path.join(self.tmp, "velquor-sim", "android16", "sim"))
        before = (dev.settings(), dev.props())
        first = self.backup_of(self.deploy({}, "run", *sim, self.gamelist).stdout)
        with open(self.gamelist, "a") as f:
            f.write("com.example.other\n")
        second = self.backup_of(self.deploy({}, "run", *sim, self.gamelist).stdout)
        after = (dev.settings(), dev.props())
        self.assertNotEqual(after, before)

        # A shell gives a pattern's files in name order: the newer may come first.
        r = self.deploy({}, "restore", *sim, second, first)
        self.assertEqual(r.returncode, 2)
        self.assertIn("restore takes one backup file, and 2 were given (as a pattern that "
                      "matches 2 files gives them): the oldest, %s, takes the phone back to "
                      "before the first of those runs; the newest, %s, to before the last"
                      % (first, second), r.stderr)
        self.assertEqual((dev.settings(), dev.props()), after)

        r = self.deploy({}, "restore", first)
        self.assertEqual(r.returncode, 1)
        self.assertIn("deploy: %s is a backup of the simulated phone %s, which only --sim "
                      "reaches: add --sim android16 (scripts/deploy restore --sim android16 "
                      "%s)\n" % (first, serial, first), r.stderr)

        r = self.deploy({}, "restore", *sim, first)
        self.assertEqual(r.returncode, 0, r.stderr)
        written = sum(1 for k in SETTING_KEYS if after[0].get(k) != before[0].get(k)) + 1
        self.assertIn("restored %s from %s: %d of 7 keys written (%d already matched), all read "
                      "back as saved" % (serial, first, written, 7 - written), r.stdout)
        self.assertEqual(dev.settings(), before[0])

if __name__ == "__main__":
    unittest.main()
