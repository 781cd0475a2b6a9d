"""Phones as people have them, reached through adb: makers that refuse
the adb shell user's settings writes (named with their cure), game lists
checked before they are pushed (lines the tool would skip, repeats, names
the phone does not have), and the phone's own list kept in the backup."""

import os
import re

from fixture import DeployCase, simdevice

XIAOMI_CURE = ('Xiaomi (MIUI, HyperOS) phones refuse settings writes from the adb shell until '
               'you turn on "USB debugging (Security settings)" in Developer options; do so, '
               'then unplug and reconnect the phone (the switch takes effect on a new '
               'connection) and try again')
COLOROS_CURE = ('OPPO/realme (ColorOS) phones refuse settings writes from the adb shell until '
                'you turn off "Disable permission monitoring" in Developer options')
NO_RIGHT = ("the adb shell user lacks the right to write global settings on this phone "
            "(WRITE_SECURE_SETTINGS)")
RUN_KEYS = ("angle_gl_driver_selection_pkgs, angle_gl_driver_selection_values, "
            "updatable_driver_production_opt_in_apps, updatable_driver_production_opt_out_apps")
PHONE_LIST = "# mine\ncom.example.gles\n"


class Phones(DeployCase):
    def phone_with_list(self, serial, profile="android14", **state):
        phone = self.sim_phone(serial, profile, **state)
        path = self.list_path(serial)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write(PHONE_LIST)
        return phone

    def list_path(self, serial):
        return os.path.join(self.adb_dir, serial, "fs", simdevice.GAME_LIST.lstrip("/"))

    def phone_list(self, serial):
        return simdevice.form_at(self.list_path(serial))

    def write_list(self, text):
        with open(self.gamelist, "w") as f:
            f.write(text)

    def test_refused_writes_are_named_with_the_makers_cure(self):
        xiaomi = {"ro.product.manufacturer": "Xiaomi", "ro.product.brand": "Redmi"}
        cases = [
            # serial, profile, props over it, refused keys ("*": all), what
            # the refusal line ends with
            ("X", "android14-xiaomi", {}, None, XIAOMI_CURE),
            ("P", "android14", {"ro.product.manufacturer": "OPPO", "ro.product.brand": "OPPO"},
             ["*"], COLOROS_CURE),
            ("R", "android14", {"ro.product.manufacturer": "realme", "ro.product.brand": "realme"},
             ["*"], COLOROS_CURE),
            ("B", "android14", {"ro.product.brand": "POCO"}, ["*"], XIAOMI_CURE),
            ("S", "android14", {"ro.product.manufacturer": "Google"}, ["*"], NO_RIGHT),
        ]
        self.write_list("com.example.angle\ncom.example.gles\n")
        for serial, profile, props, refused, cure in cases:
            with self.subTest(serial=serial):
                state = {"settings_refused": refused} if refused else {}
                phone = self.sim_phone(serial, profile, props=props, **state)
                before = self.sims[serial].settings()
                r = self.deploy({serial: phone}, "run", self.gamelist)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("deploy: %s: the phone refused to write %s in the run: %s"
                              % (self.serial(serial), RUN_KEYS, cure), r.stderr)
                self.assertEqual(self.sims[serial].settings(), before)
                if serial not in ("X", "S"):
                    continue
                plan = self.deploy({serial: phone}, "plan", self.gamelist)
                warned = re.findall(r"(?m)^This is a .* phone: unless you .*$", plan.stdout)
                self.assertEqual(len(warned), 0 if cure == NO_RIGHT else 1, plan.stdout)

                r = self.deploy({serial: phone}, "try-angle", "--wait", "1", self.gamelist)
                self.assertEqual(r.returncode, 1)
                self.assertIn("deploy: %s: the phone refused to write "
                              "angle_gl_driver_selection_pkgs, angle_gl_driver_selection_values "
                              "for the trial: %s\n" % (self.serial(serial), cure), r.stderr)
                self.assertIn("the ANGLE pair is back as saved", r.stderr)
        # A restore onto a phone that now refuses: the same cure.
        phone = self.sim_phone("Q", "android14", props=xiaomi)
        path = self.backup_of(self.deploy({"Q": phone}, "run", self.gamelist).stdout)
        with open(os.path.join(self.sims["Q"].state, "settings_refused"), "w") as f:
            f.write("*\n")
        r = self.deploy({"Q": phone}, "restore", path)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, r"deploy: %s: the phone refused to write [a-z_, ]+ in the "
                                   r"restore: %s\n" % (re.escape(self.serial("Q")),
                                                       re.escape(XIAOMI_CURE)))

    def test_a_run_that_only_fails_to_set_the_property_names_no_setting(self):
        phone = self.sim_phone("F", "android14", setprop_fails=True)
        self.write_list("com.example.gles\n")
        r = self.deploy({"F": phone}, "run", self.gamelist)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertNotIn("refused to write", r.stderr)

    def test_a_list_without_a_name_is_refused_before_the_push(self):
        for serial, text in (("N", "Free Fire\nPUBG MOBILE\n"), ("E", "# only a comment\n\n")):
            with self.subTest(text=text):
                phone = self.phone_with_list(serial)
                before = self.sims[serial].settings()
                self.write_list(text)
                r = self.deploy({serial: phone}, "run", self.gamelist)
                self.assertEqual(r.returncode, 1)
                self.assertIn("deploy: %s: %s holds no package name the tool would take"
                              % (self.serial(serial), self.gamelist), r.stderr)
                self.assertIn("nothing was pushed and /data/local/tmp/gamelist.txt on the phone "
                              "is as it was", r.stderr)
                if text.startswith("Free"):
                    self.assertIn("deploy: %s: %s: line 2: PUBG MOBILE: not a package name\n"
                                  % (self.serial(serial), self.gamelist), r.stderr)
                self.assertEqual(self.phone_list(serial), PHONE_LIST.encode())
                self.assertEqual(self.sims[serial].settings(), before)
                self.assertFalse([c for c in self.calls() if "push" in c])
                self.assertFalse(os.path.exists(self.backups))

                plan = self.deploy({serial: phone}, "plan", self.gamelist)
                self.assertIn("  a run refuses this list: it holds no package name the tool "
                              "would take, so nothing would be pushed\n", plan.stdout)

    def test_repeats_and_names_the_phone_lacks_are_warned_and_never_started(self):
        # android15's phone has com.example.gles and com.example.angle, not
        # com.example.gone; without an updatable driver, a game without
        # figures is a GLES game, which the run sets to native.
        text = "com.example.angle\ncom.example.gles\ncom.example.gone\ncom.example.gles\nx y\n"
        warnings = ["line 4: com.example.gles: listed already on line 2: the tool takes it twice",
                    "line 5: x y: not a package name",
                    "com.example.gone: not installed on the phone ('pm list packages' does not "
                    "list it)"]
        self.write_list(text)
        launch = {"com.example.gles": "angle", "com.example.gone": "angle"}
        phone = self.sim_phone("W", "android15", launch=launch)
        dev = self.sims["W"]
        os.remove(os.path.join(dev.state, "packages", "com.example.gone"))

        plan = self.deploy({"W": phone}, "plan", self.gamelist)
        self.assertIn("game list: %s\n%s" % (self.gamelist, "".join("  %s\n" % w
                                                                    for w in warnings)),
                      plan.stdout)
        status = self.deploy({"W": phone}, "status", self.gamelist)
        self.assertRegex(status.stdout, r"(?m)^com\.example\.gone +\S+ +\S+ +not installed$")
        self.assertRegex(status.stdout, r"(?m)^com\.example\.gles +.* +not on ANGLE$")
        self.assertNotIn("com.example.gone: chosen", status.stdout)

        r = self.deploy({"W": phone}, "try-angle", "--wait", "1", self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        for line in warnings:
            self.assertIn("deploy: %s: %s: %s\n" % (self.serial("W"), self.gamelist, line),
                          r.stderr)
        self.assertIn("  com.example.gone: not installed on the phone ('pm list packages' does "
                      "not list it); not started\n", r.stdout)
        self.assertRegex(r.stdout, r"(?m)^com\.example\.gone +- +not installed +native$")
        started = [c[3] for c in dev.calls() if c[1] == "monkey"]
        self.assertEqual(started, ["com.example.gles"])

    def test_the_backup_holds_the_phones_list_and_the_restore_puts_it_back(self):
        cases = [
            # serial, what stood at the list's path, its backup line
            ("F", b"# mine\r\ncom.example.gles\n\xff\xfe caf\xc3\xa9 \"q\"\\", 'gamelist file '
             '"# mine\\r\\ncom.example.gles\\n\\udcff\\udcfe caf\\u00e9 \\"q\\"\\\\"'),
            ("N", None, "gamelist none"),
            ("L", ("link", "my games.txt"), 'gamelist link "my games.txt"'),
        ]
        self.write_list("com.example.angle\n")
        for serial, form, saved_line in cases:
            with self.subTest(serial=serial):
                phone = self.sim_phone(serial, "android14")
                os.makedirs(os.path.dirname(self.list_path(serial)))
                simdevice.make_at(self.list_path(serial), form)
                run = self.deploy({serial: phone}, "run", self.gamelist)
                self.assertEqual(run.returncode, 0, run.stderr)
                path = self.backup_of(run.stdout)
                with open(path, encoding="utf-8") as f:
                    self.assertIn("\n%s\nproperty " % saved_line, f.read())
                self.assertEqual(self.phone_list(serial), b"com.example.angle\n")
                r = self.deploy({serial: phone}, "restore", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.phone_list(serial), form)
                self.assertIn("game list: /data/local/tmp/gamelist.txt put back as saved", r.stdout)
                again = self.deploy({serial: phone}, "restore", path)
                self.assertIn("game list: /data/local/tmp/gamelist.txt stands as saved",
                              again.stdout)

        # A backup taken before backups held the list still restores its keys.
        with open(path, encoding="utf-8") as f:
            old = re.sub(r"(?m)^gamelist .*\n", "", f.read())
        with open(path, "w", encoding="utf-8") as f:
            f.write(old)
        self.deploy({serial: phone}, "run", self.gamelist)
        r = self.deploy({serial: phone}, "restore", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("game list: this backup holds none (it was taken before backups held the "
                      "game list); the phone's was left as it is\n", r.stdout)
        self.assertEqual(self.phone_list(serial), b"com.example.angle\n")

    def test_a_folder_at_the_lists_path_is_saved_and_left_alone(self):
        phone = self.sim_phone("D", "android14")
        os.makedirs(self.list_path("D"))
        run = self.deploy({"D": phone}, "run")
        path = self.backup_of(run.stdout)
        with open(path) as f:
            self.assertIn("\ngamelist folder\n", f.read())
        os.rmdir(self.list_path("D"))
        with open(self.list_path("D"), "w") as f:
            f.write("com.example.angle\n")
        r = self.deploy({"D": phone}, "restore", path)
        self.assertEqual(r.returncode, 1)
        self.assertIn("deploy: %s: /data/local/tmp/gamelist.txt on the phone is a file of 18 "
                      "bytes, the backup holds a folder; a run puts a list only over a file, a "
                      "link or nothing, so this was not its doing and was left as it is\n"
                      % self.serial("D"), r.stderr)
