"""A deploy that cannot mislead: the restore takes only a whole backup and
says how far it got, the backup and the run start nothing they cannot undo
or report truly, the plan sees the game list as the tool will, serials go to
adb as given, adb's answers are passed on, and text from a phone reaches
the terminal escaped. Every case checks the phones' settings and property
before and after."""

import json
import os
import re
import unittest

from fixture import BACKEND, GAMES, RECORDS, SETTING_KEYS, DeployCase

ESC = "\x1b[2J"
WRONG_ELF = b"\x7fELF\x02\x01\x01" + bytes(11) + (8).to_bytes(2, "little") + bytes(44)


class Hardening(DeployCase):
    def setUp(self):
        super().setUp()
        with open(self.gamelist, "w") as f:
            f.write(GAMES)

    def fresh(self):
        """Forgets every phone, for the next row of a table."""
        self.forget()
        with open(os.path.join(self.builds, "velquor64"), "w") as f:
            f.write("build velquor64")

    def state(self, serial):
        """The settings and the property as the phone reads them (a property
        cannot be removed: empty reads as unset)."""
        dev = self.sims[serial]
        return dev.settings(), dev.props().get(BACKEND) or None

    def fs(self, serial, path):
        return os.path.join(self.adb_dir, serial, "fs", path.lstrip("/"))

    def test_run_starts_nothing_it_cannot_back_up_or_report_truly(self):
        def plain(dev):
            pass

        def list_fails(how, **settings):
            def lay(dev):
                with open(os.path.join(dev.state, "settings_list"), "w") as f:
                    f.write(how)
            return lay, settings

        def earlier_report():
            os.makedirs(os.path.dirname(self.fs("A", "/sdcard/tapu_vqr.log")))
            with open(self.fs("A", "/sdcard/tapu_vqr.log"), "w") as f:
                f.write("report of an earlier run\n")

        def old_report(dev):
            earlier_report()
            with open(os.path.join(self.builds, "velquor64"), "wb") as f:
                f.write(WRONG_ELF)

        def no_report(dev):
            # A tool that ends without writing a report (storage gone, say).
            earlier_report()
            devices["A"].update(run=False, output="[+] done\n", status=0)

        def unread_after(dev):
            # The tool runs; the phone's listing fails from then on.
            devices["A"].update(run=False, output="[+] done\n", status=0, log="report\n",
                                leaves={"settings_list": "fails"})

        def folder(dev):
            os.makedirs(self.fs("A", "/data/local/tmp/gamelist.txt"))

        def offline(dev):
            devices["A"]["state"] = "offline"

        def refuse_push(dev):
            devices["A"]["refuse_push"] = "No space left on device"

        def lost(dev):
            # Unplugged as the tool starts: adb's connection closes.
            devices["A"]["lost_on"] = "--execute"

        def lost_first(dev):
            # Unplugged as the run asks the phone its first question.
            devices["A"]["lost_on"] = "getprop ro.product.cpu.abi"

        special = "my ph*ne ?"

        def escape_in_report(dev):
            with open(os.path.join(self.sims[special].state, "props", "ro.hardware.egl"),
                      "w") as f:
                # An escape sequence, and the invisible characters that turn
                # text around (U+202E) or break a line (U+2028).
                f.write("mali" + ESC + "\u202e\u2028")

        not_null = "'settings list global' %s, so a key that reads null cannot be told unset"
        reach = r"; 'adb devices' lists the phones adb can reach\n$"
        cases = [
            # name, how A is laid out (and its settings), args, environment
            # ({A}, {B}: the phones' serials), status, what stderr holds (a
            # regex; {A}: A's serial), the phone that changes
            # The rows that name A by ANDROID_SERIAL fail if the other phone is
            # used too, as it then changes.
            ("-s; escape bytes in the report", (escape_in_report, {}),
             ["-s", "{B}"], {}, 0, r"^$", special),
            # One word, as given, to adb: a shell would split it or expand it.
            ("unknown serial with a space, * and ?", (plain, {}), ["-s", "no ph*ne ?"], {}, 1,
             r"^deploy: no ph\*ne \?: error: device 'no ph\*ne \?' not found" + reach, None),
            ("offline serial", (offline, {}), ["-s", "{A}"], {}, 1,
             r"^deploy: {A}: error: device offline" + reach, None),
            ("settings list fails", list_fails("fails"), [], {"ANDROID_SERIAL": "{A}"}, 1,
             re.escape(not_null % "failed"), None),
            ("settings list prints nothing", list_fails("empty", game_driver_opt_in_apps="x"),
             [], {"ANDROID_SERIAL": "{A}"}, 1,
             re.escape(not_null % "left out keys that are set"), None),
            ("non-UTF-8 value", (plain, {"game_driver_opt_in_apps": b"caf\xe9"}), ["-s", "{A}"],
             {}, 1, r"setting game_driver_opt_in_apps holds bytes that are not UTF-8 "
                    r"\(caf\\xe9\), which a backup cannot put back exactly\n.*the tool was not "
                    r"started\n$", None),
            ("a push the phone refuses", (refuse_push, {}), ["-s", "{A}"], {}, 1,
             r"^deploy: {A}: could not push \S+/velquor64: adb: error: failed to copy "
             r"'\S+/velquor64' to '/data/local/tmp/velquor64': remote No space left on device\n$",
             None),
            ("a build the phone cannot run", (old_report, {}), ["-s", "{A}"], {}, 1,
             r"^deploy: {A}: the tool did not run \(status 126\): /system/bin/sh: "
             r"/data/local/tmp/velquor64: not executable: 64-bit ELF file; no report of this "
             r"run is shown\n$", None),
            ("the phone lost as the tool starts", (lost, {}), ["-s", "{A}"], {}, 1,
             r"^deploy: {A}: the tool did not run to its end \(status 1\): error: device "
             r"offline; no report of this run is shown\ndeploy: {A}: the tool was started and "
             r"may have changed settings; to undo the run once the phone is back: "
             r"scripts/deploy restore \S+\n$", None),
            ("the phone lost as the run starts", (lost_first, {}), ["-s", "{A}"], {}, 1,
             r"^deploy: {A}: could not read the phone's ABI: error: closed\n$", None),
            ("a run that leaves no report", (no_report, {}), [], {"ANDROID_SERIAL": "{A}"}, 0,
             r"^deploy: {A}: no report log on the device\n$", None),
            # Once the tool has run, nothing says nothing changed: the undo
            # line is given.
            ("the read after the run fails", (unread_after, {}), ["-s", "{A}"], {}, 1,
             r"^deploy: {A}: the tool ran \(exit status 0\), but the phone could not be read "
             r"after it: {A}: 'settings list global' failed, so a key that reads null cannot be "
             r"told unset from set to the text \"null\"; check that [^\n]*\n"
             r"to undo the run: scripts/deploy restore [^\n]*\S+\n$", None),
            ("a folder at the list's path", (folder, {}), ["-s", "{A}", self.gamelist], {}, 1,
             r"^deploy: {A}: /data/local/tmp/gamelist.txt on the phone is a folder, not a file",
             None),
        ]
        for name, (lay, settings), args, env, status, stderr, changed in cases:
            with self.subTest(name):
                self.fresh()
                devices = {s: self.sim_phone(s, "android14", gpu=RECORDS, settings=settings)
                           for s in ("A", special)}
                lay(self.sims["A"])
                before = {s: self.state(s) for s in devices}
                serials = self.attach(devices)
                named = {"A": serials["A"], "B": serials[special]}
                games = [] if self.gamelist in args else [self.gamelist]
                env = {k: v.format(**named) for k, v in env.items()}
                r = self.deploy(devices, "run", *[a.format(**named) for a in args], *games,
                                env=dict(self.env(), **env))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stderr, stderr.replace("{A}", re.escape(named["A"])))
                self.assertNotIn("earlier run", r.stdout)
                self.assertNotIn("\x1b", r.stdout + r.stderr)
                if lay is escape_in_report:
                    self.assertIn("Native GLES Driver : mali\\x1b[2J\\u202e\\u2028\n", r.stdout)
                self.assertNotIn("\u202e", r.stdout + r.stderr)
                self.assertNotIn("\u2028", r.stdout + r.stderr)
                for s in devices:
                    if s == changed:
                        self.assertEqual(self.state(s)[0]["angle_gl_driver_selection_pkgs"],
                                         "com.example.angle,com.example.gl")
                        self.assertIn("=== %s\nbackup: " % serials[s], r.stdout)
                    else:
                        self.assertEqual(self.state(s), before[s])
                if changed is None and lay not in (old_report, no_report, lost, unread_after):
                    self.assertFalse([c for c in self.calls() if "--execute" in c[-1]])

    def test_restore_takes_only_a_whole_backup_and_says_how_far_it_got(self):
        devices = {"A": self.sim_phone("A", "android14", gpu=RECORDS, props={BACKEND: "skiagl"})}
        saved = self.state("A")
        path = self.backup_of(self.deploy(devices, "run", self.gamelist).stdout)
        serial = re.escape(self.serial("A"))
        ran = self.state("A")
        self.assertNotEqual(ran, saved)
        with open(path) as f:
            text = f.read()
        self.assertTrue(text.endswith('\nproperty %s "skiagl"\nend 7 keys\n' % BACKEND), text)
        lines = text.splitlines(True)
        first_key = next(n for n, line in enumerate(lines) if line.startswith("setting "))
        prop_line = 'property %s "skiagl"' % BACKEND
        n_prop = text[:text.index(prop_line)].count("\n") + 1
        edit = os.path.join(self.tmp, "edited.txt")
        refused = "angle_gl_driver_selection_values"
        changed = [k for k in SETTING_KEYS if ran[0].get(k) != saved[0].get(k)] + [BACKEND]
        self.assertIn(refused, changed)
        # The pair is written whole or not at all: refused its values, the
        # restore puts its packages back as they were.
        pair = ("angle_gl_driver_selection_pkgs", refused)
        part_way = (
            r"deploy: {0}: the restore stopped part-way: written: {1}; not written: {2}\n"
            r"deploy: {0}: running the same restore again finishes it: scripts/deploy restore "
            r"{3}\n".format(serial, ", ".join(k for k in changed if k not in pair),
                            ", ".join(pair), re.escape(edit)))
        cases = [
            # name, the file, the key whose write the phone refuses, status,
            # what it prints (a regex), the state after
            ("cut after two keys", "".join(lines[:first_key + 2]), None, 1,
             r"was cut short or edited: no line for setting game_driver_opt_in_apps, setting "
             r"game_driver_opt_out_apps, setting updatable_driver_production_opt_in_apps, "
             r"setting updatable_driver_production_opt_out_apps, property %s, and no "
             r"closing line 'end 7 keys'; nothing was restored" % BACKEND, ran),
            ("a NUL", text.replace(prop_line, prop_line[:-3] + "\0" + prop_line[-3:]), None, 1,
             r"line %d holds a NUL byte" % n_prop, ran),
            ("an escaped NUL", text.replace(prop_line, prop_line[:-1] + '\\u0000"'), None, 1,
             r"line %d holds a NUL byte" % n_prop, ran),
            ("a byte not UTF-8", text.replace(prop_line, prop_line[:-1] + '\udcff"'), None, 1,
             r"line %d holds a byte that is not UTF-8" % n_prop, ran),
            ("two serial lines", text.replace(prop_line, 'serial "B"\n' + prop_line), None, 1,
             r"has two serial lines \(lines 6 and %d\)" % n_prop, ran),
            ("a key twice", text.replace(prop_line, lines[first_key] + prop_line), None, 1,
             r"has two setting %s lines" % SETTING_KEYS[0], ran),
            ("a line after the closing line", text + 'serial "A"\n', None, 1,
             r"has line %d after its closing line 'end 7 keys'" % (len(lines) + 1), ran),
            ("a write refused", text, refused, 1, part_way,
             (dict(saved[0], **{k: ran[0][k] for k in pair}), saved[1])),
            ("the same restore again", text, None, 0,
             r"restored " + serial + r" from .*: 2 of 7 keys written \(5 already matched\), all read back as "
             r"saved\n", saved),
            # What editors add: CR LF line ends, a byte order mark, blanks.
            ("CR LF line ends", text.replace("\n", "\r\n"), None, 0,
             r"restored " + serial + r" from .*: 0 of 7 keys written \(7 already matched\), all read back as "
             r"saved\n", saved),
            ("a byte order mark and blank lines after the end", "\ufeff" + text + " \n\t\n",
             None, 0, r"restored " + serial + r" from .*: 0 of 7 keys written \(7 already matched\), all read "
             r"back as saved\n", saved),
            ("the property edited to empty", text.replace(prop_line, prop_line[:-8] + '""'), None,
             0, r"restored " + serial + r" from .*: 1 of 7 keys written \(6 already matched\), all read back "
             r"as saved\n",
             (saved[0], None)),
            ("written before the closing line", text.replace("end 7 keys\n", ""), None, 0,
             r"restored " + serial + r" from .*: 1 of 7 keys written \(6 already matched\), all read back "
             r"as saved\n", saved),
        ]
        refusals = os.path.join(self.sims["A"].state, "settings_refused")
        for name, content, refuse, status, said, after in cases:
            with self.subTest(name):
                with open(edit, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(content)
                with open(refusals, "w") as f:
                    f.write(refuse + "\n" if refuse else "")
                calls = len(self.calls())
                r = self.deploy(devices, "restore", edit)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertRegex(r.stdout if status == 0 else r.stderr, said)
                self.assertEqual(self.state("A"), after)
                self.assertEqual("CR LF line ends (as Windows editors write them); they are read "
                                 "as plain line ends\n" in r.stderr, name.startswith("CR LF"))
                if status and not refuse:
                    self.assertEqual(self.calls()[calls:], [])

    def test_phone_text_in_error_lines_and_the_phones_complaints_reaches_us_escaped(self):
        mips = {"abi": "mips", "sim": self.sim("M", props={"ro.product.cpu.abi": "mips" + ESC})}
        refusing = self.sim_phone("A", "android14", setprop_fails=True)
        serial = self.attach({"A": refusing})["A"]

        def backup(name, value):
            path = os.path.join(self.tmp, "escaped-%d.txt" % len(value))
            with open(path, "w") as f:
                f.write('serial %s\n' % json.dumps(name) +
                        "".join("setting %s unset\n" % k for k in SETTING_KEYS) +
                        "property %s %s\nend 7 keys\n" % (BACKEND, json.dumps(value)))
            return path
        cases = [
            # the phones, the arguments, what stderr holds
            ({"M": mips}, ["run", self.gamelist], "unsupported ABI 'mips\\x1b[2J'"),
            # A backup's serial, and adb's words that repeat it.
            ({"M": mips}, ["restore", backup("E" + ESC, "skiagl")],
             "deploy: E\\x1b[2J: error: device 'E\\x1b[2J' not found"),
            # The phone's own complaint, naming the value it refused.
            ({"A": refusing}, ["restore", backup(serial, ESC)],
             "setprop: failed to set property '%s' to '\\x1b[2J'" % BACKEND),
            # The value is shown once escaped, as the backup holds it.
            ({"A": refusing}, ["restore", backup(serial, ESC)],
             'deploy: %s: property %s did not come back: saved "\\u001b[2J", reads unset'
             % (serial, BACKEND)),
        ]
        for devices, args, said in cases:
            with self.subTest(said=said):
                r = self.deploy(devices, *args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertNotIn("\x1b", r.stdout + r.stderr)

    def test_the_plan_sees_the_game_list_as_the_tool_does_and_escapes_phone_text(self):
        def link(serial):
            with open(self.fs(serial, "/data/local/tmp/games.txt"), "w") as f:
                f.write(GAMES)
            os.symlink("games.txt", self.fs(serial, "/data/local/tmp/gamelist.txt"))

        def pipe(serial):
            os.mkfifo(self.fs(serial, "/data/local/tmp/gamelist.txt"))

        def plain_file(serial):
            with open(self.fs(serial, "/data/local/tmp/gamelist.txt"), "w") as f:
                f.write(GAMES)

        odd = {"game_driver_opt_out_apps": b"\xff" + ESC.encode(),
               "game_driver_opt_in_apps": "(unset)"}
        refusal = ("--- console (exit status 1)\nGagal buka /data/local/tmp/gamelist.txt\n"
                   "[!] gamelist.txt must be a regular file (not a link, folder, pipe or device)\n")
        def folder(serial):
            os.makedirs(self.fs(serial, "/data/local/tmp/gamelist.txt"))

        cases = [
            # name, what is at the list's path, settings, the plan's
            # arguments, status and what it prints, whether a run follows
            ("a link", link, {}, [], 0, ["which is a link\n", refusal], True),
            ("a pipe", pipe, {}, [], 0, ["which is a pipe\n", refusal], False),
            ("a folder, a list given", folder, {}, [self.gamelist], 1,
             ["deploy: {P}: /data/local/tmp/gamelist.txt on the phone is a folder, not a file, "
              "so the game list cannot be put there; remove it (adb -s {P} shell rm -r "
              "/data/local/tmp/gamelist.txt) and try again; a run would start nothing\n"], False),
            ("bytes not UTF-8 and escapes", plain_file, odd, [], 0,
             ['  game_driver_opt_in_apps                   "(unset)"',
              '  game_driver_opt_out_apps                  "\\xff\\x1b[2J"',
              "--- console (exit status 0)\n"], False),
        ]
        for name, lay, settings, args, status, shown, then_run in cases:
            with self.subTest(name):
                self.fresh()
                devices = {"P": self.sim_phone("P", "android14", gpu=RECORDS, settings=settings)}
                os.makedirs(self.fs("P", "/data/local/tmp"))
                lay("P")
                before = self.state("P")
                plan = self.deploy(devices, "plan", *args)
                self.assertEqual(plan.returncode, status, plan.stderr)
                self.assertNotIn("\x1b", plan.stdout)
                # The tool's console as it printed it, without the English lines under it.
                console = re.sub(r"(?m)^  en: .*\n", "", plan.stdout)
                for text in shown:
                    self.assertIn(text.replace("{P}", self.serial("P")),
                                  plan.stderr if status else console)
                if not status:
                    self.assertIn("assumes the phone lets the run write", plan.stdout)
                self.assertEqual(self.state("P"), before)
                if then_run:
                    run = self.deploy(devices, "run")
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(refusal.split("\n", 1)[1],
                                  re.sub(r"(?m)^  en: .*\n", "", run.stdout))
                    self.assertEqual(self.state("P"), before)


if __name__ == "__main__":
    unittest.main()
