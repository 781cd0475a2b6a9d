"""scripts/deploy status and games against simulated phones: what each
game's choice, driver list and GPU statistics record say, the render engine
property beside the engine the compositor runs, the phone's game listing,
and that neither command changes or starts anything."""

import os
import re

from fixture import BACKEND, WRITES, DeployCase, profiles, simdevice
from sim import gpu_stats

from vqrdeploy.android.rules import game_names

PAIR = ("angle_gl_driver_selection_pkgs", "angle_gl_driver_selection_values")
READ_TOOLS = ("getprop", "dumpsys", "pm")


class Status(DeployCase):
    def read_only(self, serial, *args, boot_props=None, settings=None, after=None,
                  profile="android14", records="", packages=None):
        """Runs the command on a phone of the profile booted with boot_props
        and holding settings, whose properties then became `after` (set
        after the compositor started); checks that it changed, pushed and
        started nothing; records: app records the statistics gained since.
        Returns the result."""
        phone = self.sim_phone(serial, profile, props=dict(boot_props or {}),
                               **({"settings": settings} if settings is not None else {}),
                               **({"packages": packages} if packages is not None else {}))
        dev = self.sims[serial]
        listed = os.path.join(self.adb_dir, serial, "fs", simdevice.GAME_LIST.lstrip("/"))
        os.makedirs(os.path.dirname(listed))
        with open(listed, "w") as f:
            f.write(profiles.gamelist(profiles.load(profile)))
        if records:
            with open(os.path.join(dev.state, "gpu.txt")) as f:
                dev.set_gpu(f.read() + records)
        for name, value in (after or {}).items():
            with open(os.path.join(dev.state, "props", name), "w") as f:
                f.write(value)
        before = (dev.settings(), dev.props())
        asked = len(self.calls())
        r = self.deploy({serial: phone}, *args)
        self.assertEqual((dev.settings(), dev.props()), before)
        for call in dev.calls():
            self.assertTrue(call[1] in READ_TOOLS or call[1:3] in (["settings", "get"],
                                                                    ["settings", "list"]), call)
        # One read of the phone (which phones there are, the adb server says itself).
        reads = self.calls()[asked:]
        self.assertEqual([c[2] for c in reads], ["exec-out"], reads)
        self.assertIsNone(WRITES.search(reads[0][3]), reads)
        return r

    def rows(self, stdout):
        """{game: (choice, driver list, statistics)} from the status table,
        read by its columns: each starts where its heading does, two spaces
        after the one before; the rows end at the first line not laid out so."""
        lines = stdout.split("\n")
        heading = [i for i, line in enumerate(lines)
                   if re.fullmatch("game +ANGLE choice +driver list +GPU statistics", line)]
        if not heading:
            return {}
        self.assertEqual(len(heading), 1, stdout)
        head = lines[heading[0]]
        starts = [head.index(h) for h in ("ANGLE choice", "driver list", "GPU statistics")]
        out = {}
        for line in lines[heading[0] + 1:]:
            cells = [line[a:b] for a, b in zip([0] + starts, starts + [len(line)])]
            if not all(c[:1].strip() for c in cells) or \
                    not all(c.endswith("  ") for c in cells[:-1]):
                break
            self.assertNotIn(cells[0].rstrip(), out, stdout)
            out[cells[0].rstrip()] = tuple(c.rstrip() for c in cells[1:])
        return out

    def test_choice_driver_list_and_record_of_each_game(self):
        # On Android 14: com.example.angle's record is on ANGLE, gles's is
        # not, vulkan's made a swapchain, unseen has none.
        angle = "ANGLE in use"
        cases = [
            ("mismatched pair", "android14", {}, {
                PAIR[0]: "com.example.angle,com.example.gles", PAIR[1]: "angle"},
             {"com.example.angle": ("ignored: the two lists differ in length", "neither", angle),
              "com.example.gles": ("ignored: the two lists differ in length", "neither",
                                   "not on ANGLE")},
             ["com.example.angle: chosen default (pair ignored), record on ANGLE"]),
            ("angle chosen, record not on ANGLE; exact words only", "android14", {}, {
                PAIR[0]: "com.example.gles,com.example.angle,com.example.vulkan,com.example.unseen",
                PAIR[1]: "angle, native,angle,angle",
                "updatable_driver_production_opt_in_apps": "com.example.gles,com.example.angle",
                "updatable_driver_production_opt_out_apps": "com.example.angle",
                "game_driver_opt_in_apps": "com.example.vulkan"},
             {"com.example.gles": ("angle", "opt-in", "not on ANGLE"),
              "com.example.angle": ("default", "opt-out, also opt-in", angle),
              "com.example.vulkan": ("angle", "neither", "not on ANGLE, Vulkan"),
              "com.example.unseen": ("angle", "neither", "no record")},
             ["com.example.gles: chosen angle, record not on ANGLE: the choice applies from its "
              "next start", "com.example.vulkan: draws with Vulkan",
              "com.example.unseen: chosen angle, no record",
              "com.example.angle: chosen default, record on ANGLE"]),
            ("older name set, no ANGLE flag", "android11", {}, {
                PAIR[0]: "com.example.gles", PAIR[1]: "angle",
                "game_driver_opt_in_apps": "com.example.gles,com.example.angle",
                "game_driver_opt_out_apps": "com.example.gles"},
             {"com.example.gles": ("angle", "opt-out, also opt-in",
                                   "recorded (no ANGLE flag before Android 13)"),
              "com.example.angle": ("default", "opt-in",
                                    "recorded (no ANGLE flag before Android 13)")}, []),
            ("native on a phone whose system driver is ANGLE", "android15",
             {"ro.hardware.egl": "angle"}, {PAIR[0]: "com.example.angle", PAIR[1]: "native"},
             {"com.example.angle": ("angle (system driver)", "neither", angle)}, []),
            # Where the pair does not decide: Android 9 has no ANGLE and reads
            # no driver list, whatever is set; one setting puts every app on
            # ANGLE; a game mode may.
            ("Android 9", "android9", {}, {PAIR[0]: "com.example.gles", PAIR[1]: "angle",
                                           "angle_enabled_app": "com.example.unseen",
                                           "game_driver_opt_in_apps": "com.example.gles"},
             {"com.example.gles": ("none (no ANGLE before Android 10)", "none read",
                                   "no statistics"),
              "com.example.unseen": ("none (no ANGLE before Android 10)", "none read",
                                     "no statistics")},
             []),
            ("every app on ANGLE", "android14", {}, {
                PAIR[0]: "com.example.gles", PAIR[1]: "native", "angle_gl_driver_all_angle": "1"},
             {"com.example.gles": ("angle (all apps)", "neither", "not on ANGLE"),
              "com.example.unseen": ("angle (all apps)", "neither", "no record")},
             ["com.example.%s: angle_gl_driver_all_angle=1: every app on ANGLE, whatever the pair "
              "says" % g for g in ("angle", "gles", "vulkan", "unseen")] +
             ["com.example.gles: chosen angle, record not on ANGLE",
              "com.example.vulkan: draws with Vulkan", "com.example.unseen: chosen angle, no record"]),
            ("a game mode may choose ANGLE", "android14", {}, {PAIR[0]: "com.example.vulkan",
                                                               PAIR[1]: "native"},
             {"com.example.gles": ("default (game mode)", "neither", "not on ANGLE"),
              "com.example.vulkan": ("native", "neither", "not on ANGLE, Vulkan")},
             ["com.example.gles: its game mode may choose ANGLE (a mode of it has Use Angle:true)",
              "com.example.angle: chosen default, record on ANGLE"]),
            # From 15 the game mode is no longer asked.
            ("no game mode from Android 15", "android15", {}, {},
             {"com.example.gles": ("default", "neither", "not on ANGLE")},
             ["com.example.angle: chosen default, record on ANGLE",
              "com.example.angle: not installed on the phone"]),
        ]
        modes = {"com.example.gles": "user game modes angle_mode",
                 "com.example.vulkan": "user game modes"}
        # The tool reads a game's last record: here the one of another driver.
        last = gpu_stats.gpu_record("com.example.gles", angle=1, driver_version=514)
        cases.append(("two records: the last counts", "android14", {}, {},
                      {"com.example.gles": ("default", "neither",
                                            "ANGLE in use (last of 2 records)")},
                      ["com.example.gles: chosen default, record on ANGLE",
                       "com.example.angle: chosen default, record on ANGLE"]))
        for name, profile, props, settings, rows, notes in cases:
            with self.subTest(name):
                serial = "S" + re.sub(r"\W", "", name)
                r = self.read_only(serial, "status", boot_props=props, settings=settings,
                                   profile=profile, records=last if name.startswith("two") else "",
                                   packages=modes if "game mode" in name else None)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.rows(r.stdout)
                for game, row in rows.items():
                    self.assertEqual(got.get(game), row, r.stdout)
                for note in notes:
                    self.assertIn("  " + note, r.stdout)
                self.assertEqual(len(re.findall(r"(?m)^  com\.", r.stdout)), len(notes), r.stdout)

    def test_render_engine_property_beside_the_running_engine(self):
        unset = "unset: the compositor runs the device's default"
        # The header alone cannot tell the property's doing from the device's
        # default, which the compositor may have run since before the run.
        header_only = ("the compositor runs it, as far as the header shows (not whether "
                       "threaded")
        waits = "waits for the compositor's next start"
        cases = [
            ("android9", {}, {BACKEND: "skiaglthreaded"}, "the GLES engine (no RE header)",
             "ignored: this release takes no value"),
            ("android12", {BACKEND: "skiavkthreaded"}, {},
             "a Skia engine (its RE header does not say GL or Vulkan)",
             "ignored: this release takes gles threaded skiagl skiaglthreaded"),
            ("android12", {}, {}, "a Skia engine", unset),
            ("android13", {BACKEND: "threaded"}, {}, "the GLES engine (no RE header)",
             header_only),
            ("android13", {BACKEND: "threaded"}, {BACKEND: "skiagl"}, "the GLES engine", waits),
            # 13 logs a Vulkan value as unknown and runs its default (the
            # Vulkan values came with 14).
            ("android13", {BACKEND: "skiavkthreaded"}, {}, "a Skia engine",
             "ignored: this release takes gles threaded skiagl skiaglthreaded"),
            ("android14", {BACKEND: "skiavk"}, {}, "Skia Vulkan, as its RE header says",
             header_only),
            ("android14", {}, {BACKEND: "skiavkthreaded"}, "Skia GLES, as its RE header says",
             waits),
            # The simulated 14 is 14 from QPR3; status says both.
            ("android14", {}, {BACKEND: "gles"}, "Skia GLES, as its RE header says",
             "taken by 14 before QPR3 only; from QPR3 (which the release string cannot tell "
             "apart) 14 takes skiagl skiaglthreaded skiavk skiavkthreaded and the compositor "
             "runs the device's default"),
            ("android15", {}, {BACKEND: "skiagl"}, "Skia Vulkan, as its RE header says", waits),
            ("android15", {}, {BACKEND: "gles"}, "Skia Vulkan, as its RE header says",
             "ignored: this release takes skiagl skiaglthreaded skiavk skiavkthreaded"),
            ("android16", {BACKEND: "skiavkthreaded", "debug.renderengine.graphite": "true"}, {},
             "Skia Vulkan (Graphite)", "the compositor runs it, as far as the header shows: it "
             "may be the device's default"),
        ]
        for profile, boot, after, engine, verdict in cases:
            with self.subTest(profile=profile, boot=boot, after=after):
                serial = "E%d" % len(self.sims)
                r = self.read_only(serial, "status", boot_props=boot, after=after,
                                   profile=profile)
                self.assertEqual(r.returncode, 0, r.stderr)
                value = after.get(BACKEND, boot.get(BACKEND, "(unset)"))
                line = "%s: %s; the compositor runs %s" % (BACKEND, value, engine)
                at = r.stdout.find(line)
                self.assertGreaterEqual(at, 0, r.stdout)
                self.assertTrue(r.stdout[at:].split("\n")[1].startswith("  " + verdict), r.stdout)
                self.assertNotIn("in use", r.stdout[at:].split("\n")[1])

    def test_summary_counts_the_games_as_the_table_shows_them(self):
        # The profiles' games: angle, gles, vulkan, unseen.
        gles = "the compositor runs Skia GLES, as its RE header says"
        cases = [
            ("one of each", "android14", {
                PAIR[0]: "com.example.gles,com.example.vulkan,com.example.angle",
                PAIR[1]: "angle,native,Angle",
                "updatable_driver_production_opt_in_apps":
                    "com.example.gles,com.example.vulkan,com.example.other",
                "updatable_driver_production_opt_out_apps": "com.example.vulkan"}, None, {},
             "4 games: 1 on ANGLE, 1 native, 2 default; 1 opted in", "(unset), " + gles),
            ("all apps on ANGLE", "android14", {PAIR[0]: "com.example.gles", PAIR[1]: "native",
                                                "angle_gl_driver_all_angle": "1"}, None,
             {BACKEND: "skiavk"}, "4 games: 4 on ANGLE, 0 native, 0 default; 0 opted in",
             "skiavk, " + gles),
            ("pair ignored", "android14", {PAIR[0]: "com.example.gles,com.example.angle",
                                           PAIR[1]: "native"}, None, {},
             "4 games: 0 on ANGLE, 0 native, 4 default; 0 opted in", "(unset), " + gles),
            ("game mode", "android14", {PAIR[0]: "com.example.vulkan", PAIR[1]: "angle"},
             {"com.example.gles": "user game modes angle_mode", "com.example.vulkan": "user game"},
             {}, "4 games: 1 on ANGLE, 0 native, 3 default; 0 opted in", "(unset), " + gles),
            # Before 16 the property makes ANGLE the system's own driver: the
            # pair is read, but every game runs on an ANGLE.
            ("a system driver ANGLE before 16", "android15", {
                PAIR[0]: "com.example.gles", PAIR[1]: "native"}, None, {"ro.hardware.egl": "angle"},
             "4 games: 4 on ANGLE, 0 native, 0 default; 0 opted in",
             "(unset), the compositor runs Skia Vulkan, as its RE header says"),
            # 16 reads the property first: every app on ANGLE, no setting read.
            ("Android 16 whose system driver is ANGLE", "android16", {
                PAIR[0]: "com.example.gles", PAIR[1]: "native"}, None, {"ro.hardware.egl": "angle"},
             "4 games: 4 on ANGLE, 0 native, 0 default; 0 opted in",
             "(unset), the compositor runs Skia GLES (Ganesh), as its RE header says"),
        ]
        for name, profile, settings, packages, after, counts, engine in cases:
            with self.subTest(name):
                r = self.read_only("C" + re.sub(r"\W", "", name), "status", settings=settings,
                                   packages=packages, after=after, profile=profile)
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = r.stdout.split("\n")
                said = "summary: %s to the updatable driver; debug.renderengine.backend %s" % (
                    counts, engine)
                self.assertIn(said, lines, r.stdout)
                self.assertLess(lines.index(said), [i for i, line in enumerate(lines)
                                                    if line.startswith("game  ")][0])

    def test_where_angle_comes_only_from_a_package_status_says_so(self):
        package = ("  ANGLE comes from an ANGLE package on Android 10 to 13 and 14 before QPR1 (an "
                   "app handling android.app.action.ANGLE_FOR_ANDROID): without one, a game set "
                   "to angle gets the native driver")
        pair = {PAIR[0]: "com.example.angle", PAIR[1]: "angle"}
        for profile, settings, said in (("android10", pair, True), ("android14", pair, True),
                                        ("android13", {}, False), ("android15", pair, False),
                                        ("android13-angle-system", pair, False)):
            with self.subTest(profile=profile, settings=settings):
                r = self.read_only("K%d" % len(self.sims), "status", settings=settings,
                                   profile=profile)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(package in r.stdout, said, r.stdout)

    def test_a_list_with_no_name_the_tool_takes_is_an_error(self):
        listed = os.path.join(self.tmp, "none.txt")
        with open(listed, "w") as f:
            f.write("# mine\ncom example game\n\ncom.example..gles\n")
        r = self.read_only("N0", "status", listed)
        serial = self.serial("N0")
        self.assertEqual((r.returncode, r.stdout), (1, "=== %s\n" % serial), r.stderr)
        self.assertEqual(r.stderr, (
            "deploy: {0}: the game list {1} holds no package name the tool would take (one a "
            "line, such as com.example.game); line 2: com example game: not a package name; "
            "line 4: com.example..gles: not a package name; write one (scripts/deploy games -s {0} "
            "lists the games of a phone of Android 13 or later) and give it: "
            "scripts/deploy status -s {0} my-games.txt\n".format(serial, listed)))

    def test_device_driver_and_a_given_list(self):
        listed = os.path.join(self.tmp, "mine.txt")
        with open(listed, "w") as f:
            f.write("# mine\ncom.example.gles\nnot a name\ncom.example.gone\n")
        for profile, props, driver in (
                ("android14", {}, "updatable driver: com.example.gamedriver (ro.gfx.driver.0), "
                                  "installed\ndriver lists: updatable_driver_production_opt_in_"
                                  "apps, _opt_out_apps (the names used from Android 12)"),
                ("android14", {"ro.gfx.driver.0": "com.example.elsewhere"},
                 "updatable driver: com.example.elsewhere (ro.gfx.driver.0), not installed"),
                ("android15", {}, "updatable driver: none (ro.gfx.driver.0 unset)"),
                ("android12-prerelease-driver", {}, "updatable driver: none (ro.gfx.driver.0 "
                 "unset): the driver lists do nothing here\ndriver lists: updatable_driver_"
                 "production_opt_in_apps, _opt_out_apps (the names used from Android 12)\n"
                 "pre-release driver: com.example.prerelease (ro.gfx.driver.1), chosen through "
                 "lists the tool does not touch"),
                # 12L is told from 12 by its API level alone.
                ("android12L", {}, "device: Android 12L (API 32): a game's mode may choose "
                 "ANGLE, even over a per-app native, and this release's game service does not "
                 "list the modes\nupdatable driver: com.example.gamedriver"),
                ("android12", {}, "device: Android 12\nupdatable driver: com.example.gamedriver"),
                ("android16-egl-angle", {}, "device: Android 16, system GLES driver ANGLE "
                 "(ro.hardware.egl=angle): every app gets ANGLE, and no ANGLE setting is read")):
            with self.subTest(profile=profile, props=props):
                r = self.read_only("D%d" % len(self.sims), "status", listed, boot_props=props,
                                   profile=profile)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("game list: %s\n  line 3: not a name: not a package name\n"
                              % listed, r.stdout)
                self.assertEqual(sorted(self.rows(r.stdout)),
                                 ["com.example.gles", "com.example.gone"])
                self.assertIn("\n" + driver, r.stdout)

    def test_games_lists_the_installed_games_from_android_13(self):
        every = ["com.example.angle", "com.example.gles", "com.example.unseen",
                 "com.example.vulkan"]
        for profile, games in (("android13", every), ("default", [
                "com.activision.callofduty.shooter", "com.dts.freefireth", "com.garena.game.codm",
                "com.king.candycrushsaga", "com.miHoYo.GenshinImpact", "com.mobile.legends",
                "com.netease.newgame", "com.roblox.client", "com.supercell.clashofclans",
                "com.tencent.ig"])):
            with self.subTest(profile=profile):
                name = "G" + profile
                r = self.read_only(name, "games", profile=profile)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                first, rest = r.stdout.split("\n", 1)
                self.assertRegex(first, r"^# games installed on %s, listed "
                                        r"\d{4}-\d\d-\d\d \d\d:\d\d UTC$"
                                 % re.escape(self.serial(name)))
                self.assertEqual(rest, "".join(g + "\n" for g in games))
                self.assertEqual(game_names(r.stdout), games)

    def test_games_lists_no_more_than_the_tool_reads_and_refuses_an_empty_list(self):
        many = ["com.example.game%02d" % n for n in range(70)]
        cases = [
            # the installed packages, exit status, the games listed, the rest
            # named on # lines, what stderr says
            ({p: "user game" for p in many}, 0, many[:64], many[64:],
             "deploy: {0}: 70 games installed; the list holds the first 64, as many as the tool "
             "reads, and names the rest on # lines\n"),
            ({"com.example.notes": "user"}, 1, [], [],
             "deploy: {0}: the game service lists no games (only apps whose category is game); "
             "write a game list by hand: 'adb -s {0} shell pm list packages -3' lists the apps "
             "the user installed\n"),
        ]
        for n, (packages, status, games, rest, said) in enumerate(cases):
            with self.subTest(n=n):
                r = self.read_only("M%d" % n, "games", profile="android14", packages=packages)
                self.assertEqual((r.returncode, r.stderr),
                                 (status, said.format(self.serial("M%d" % n))))
                self.assertEqual([line for line in r.stdout.splitlines()
                                  if not line.startswith("#")], games)
                self.assertEqual(re.findall(r"(?m)^# (com\.\S+)$", r.stdout), rest)

    def test_games_refuses_below_android_13(self):
        for profile in ("android12", "android10"):
            with self.subTest(profile=profile):
                r = self.read_only("R" + profile, "games", profile=profile)
                serial = self.serial("R" + profile)
                self.assertEqual((r.returncode, r.stdout), (1, ""))
                self.assertEqual(r.stderr, (
                    "deploy: %s: Android %s cannot list its games (that comes with Android 13); "
                    "'adb -s %s shell pm list packages -3' lists the apps the user installed, to "
                    "pick the games from by hand\n" % (serial, profile[7:], serial)))
