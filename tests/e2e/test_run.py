"""End-to-end runs of the real binary on the simulated device."""

import os
import unittest

from harness import (ANGLE_NOTICE, NO_DRIVER_NOTICE, OPENGL, OPT_IN_11, OPT_IN_13, OPT_OUT_11,
                     OPT_OUT_13, PKGS, PROBE_CALLS, SUMMARY, VALGRIND, VALUES, VULKAN,
                     DeviceTest, gfxinfo_text, gpu_record, light, light_share, props, release_number,
                     report)

GPU = ["dumpsys", "gpu"]


def put(key, value):
    return ["settings", "put", "global", key, value]


def delete(key):
    return ["settings", "delete", "global", key]


def records(*games, release=14):
    return "".join(gpu_record(pkg, angle, swap, release) for pkg, angle, swap in games)


class TypicalRun(DeviceTest):
    @light
    def test_road_of_a_typical_run(self):
        expected = PROBE_CALLS + [
            GPU, GPU, GPU, GPU, GPU,
            put(PKGS, "com.a,com.b"), put(VALUES, "angle,angle"),
            ["am", "force-stop", "com.b"], GPU,
            put(PKGS, "com.a,com.b"), put(VALUES, "angle,native"),
            put(OPT_IN_13, "com.c,com.a,com.b"), delete(OPT_OUT_13),
            ["dumpsys", "gfxinfo"], ["setprop", "debug.renderengine.backend", "skiavkthreaded"],
        ]
        for args in (["--execute"], ["--execute", "--ignored", "extra"]):
            dev = self.device(props=props("14"), gfxinfo=VULKAN,
                              gpu=records(("com.a", 1, 0), ("com.b", 0, 0), ("com.c", 0, 1)),
                              settings={PKGS: "com.old", VALUES: "native", OPT_OUT_13: "com.c"})
            r = self.run_tool(dev, "com.a\ncom.b\ncom.c\n", args=args)
            self.assertEqual(r.status, 0)
            self.assertEqual(r.stdout, SUMMARY % 14)
            self.assertEqual(r.stderr, "")
            self.assertEqual(r.commands, expected)
            self.assertEqual(r.settings, {PKGS: "com.a,com.b", VALUES: "angle,native",
                                          OPT_IN_13: "com.c,com.a,com.b"})
            self.assertEqual(r.props["debug.renderengine.backend"], "skiavkthreaded")
            self.assertEqual(r.log_masked,
                             report(14, 3, 1, 1, "mali", "skiavkthreaded (Applied)"))


class EarlyExits(DeviceTest):
    @light
    def test_command_line_other_than_execute_gets_usage_and_touches_nothing(self):
        dev = self.device(props=props("13"))
        for args in ([], ["--Execute"], ["-execute"], ["execute"], ["--execute=1"], ["--execute "],
                     ["", "--execute"], ["--help"]):
            r = self.run_tool(dev, "com.a\n", args=args, log_before="old report\n")
            self.assertEqual((r.status, r.stdout, r.stderr), (1, "", "Usage: velquor --execute\n"),
                             args)
            self.assertEqual(r.calls, [], "no device property is read")
            self.assertEqual(r.log, "old report\n", "the log is not touched")

    @light
    def test_usage_names_the_program_as_invoked(self):
        if VALGRIND:
            self.skipTest("under valgrind the program is named by its link on PATH")
        r = self.run_tool(self.device(), None, args=[], argv0="/data/local/tmp/vqr")
        self.assertEqual(r.stderr, "Usage: /data/local/tmp/vqr --execute\n")

    @light
    def test_game_list_that_yields_no_game_ends_with_status_1_after_emptying_the_log(self):
        secret = os.path.join(self.root, "root-only")
        with open(secret, "w") as f:
            f.write("com.secret.value\n")
        empty = "gamelist.txt kosong / tidak ditemukan.\n"
        skipped = "[!] gamelist.txt line %d skipped: not a package name\n"
        not_regular = ("Gagal buka /data/local/tmp/gamelist.txt\n[!] gamelist.txt must be a "
                       "regular file (not a link, folder, pipe or device)\n")
        cases = [
            (None, "Gagal buka /data/local/tmp/gamelist.txt\n"),
            ("", empty),
            ("# only comments\n\n   \n\t# more\n", empty),
            ("# mine\n-p\n\na..b\n", skipped % 2 + skipped % 4 + empty),
            # Not one of its 41 lines is a package name.
            (bytes(range(1, 256)) * 40, "".join(skipped % n for n in range(1, 42)) + empty),
            # A link could feed a root run another file's text; a pipe with
            # no writer and an endless device once held the run up for good
            # (the timeout only keeps a regression from hanging the suite).
            ("folder", not_regular),
            (("link", secret), not_regular),
            (("link", "/dev/zero"), not_regular),
            (("link", "/nonexistent"), not_regular),
            ("pipe", not_regular),
            ("device", not_regular),
            ("socket", not_regular),
        ]
        before = {PKGS: "com.old", VALUES: "angle", OPT_IN_13: "com.old.app"}
        for gamelist, message in cases:
            with self.subTest(gamelist=repr(gamelist)[:40]):
                dev = self.device(props=props("14"), gfxinfo=VULKAN, settings=before,
                                  gpu=records(("com.a", 1, 0), ("com.b", 0, 0)))
                r = self.run_tool(dev, gamelist, log_before="old report\n", timeout=300)
                self.assertEqual((r.status, r.stdout, r.stderr), (1, "", message))
                self.assertEqual(r.commands, PROBE_CALLS, "nothing after the probe runs")
                self.assertEqual(r.settings, before)
                self.assertEqual(r.log, "", "the log was emptied")
                with open(secret) as f:
                    self.assertEqual(f.read(), "com.secret.value\n")


class AngleSelection(DeviceTest):
    def angle_run(self, gpu, gamelist, on_stop=None, driver="com.example.gamedriver"):
        dev = self.device(props=props("14", driver0=driver), gfxinfo=VULKAN, gpu=gpu,
                          on_stop=on_stop or {},
                          settings={PKGS: "com.old", VALUES: "angle"})
        return self.run_tool(dev, gamelist)

    def angle_commands(self, r):
        return [c for c in r.commands
                if c[0] == "am" or (c[0] == "settings" and c[3] in (PKGS, VALUES))]

    def test_each_row_of_the_outcome_table(self):
        b_on_angle = {"com.b": gpu_record("com.b", 1, 0)}
        cases = [
            ("only Vulkan games",
             records(("com.v", 0, 1)), "com.v\n", {},
             [delete(PKGS), delete(VALUES)], {}, (0, 1)),
            ("no GLES game",
             records(("com.a", 1, 0), ("com.a2", 1, 1)), "com.a\ncom.a2\n", {},
             [put(PKGS, "com.a,com.a2"), put(VALUES, "angle,angle")],
             {PKGS: "com.a,com.a2", VALUES: "angle,angle"}, (2, 0)),
            ("every GLES game on ANGLE after its stop",
             records(("com.a", 1, 0), ("com.b", 0, 0)), "com.a\ncom.b\n", b_on_angle,
             [put(PKGS, "com.a,com.b"), put(VALUES, "angle,angle"), ["am", "force-stop", "com.b"]],
             {PKGS: "com.a,com.b", VALUES: "angle,angle"}, (2, 0)),
            ("some GLES games stay native",
             records(("com.a", 1, 0), ("com.b", 0, 0), ("com.d", 0, 0)), "com.d\ncom.a\ncom.b\n",
             b_on_angle,
             [put(PKGS, "com.a,com.d,com.b"), put(VALUES, "angle,angle,angle"),
              ["am", "force-stop", "com.d"], ["am", "force-stop", "com.b"],
              put(PKGS, "com.a,com.b,com.d"), put(VALUES, "angle,angle,native")],
             {PKGS: "com.a,com.b,com.d", VALUES: "angle,angle,native"}, (2, 0)),
            ("only a GLES game that stays native",
             records(("com.b", 0, 0)), "com.b\n", {},
             [put(PKGS, "com.b"), put(VALUES, "angle"), ["am", "force-stop", "com.b"],
              put(PKGS, "com.b"), put(VALUES, "native")],
             {PKGS: "com.b", VALUES: "native"}, (0, 0)),
        ]
        for name, gpu, gamelist, on_stop, commands, angle_settings, counts in cases:
            with self.subTest(name):
                r = self.angle_run(gpu, gamelist, on_stop)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stderr, "")
                self.assertEqual(self.angle_commands(r), commands)
                got = {k: v for k, v in r.settings.items() if k in (PKGS, VALUES)}
                self.assertEqual(got, angle_settings)
                self.assertIn(" Angle Drv (GLES)   : %d app(s)\n" % counts[0], r.log)
                self.assertIn(" Game Drv (Vlkn)    : %d app(s)\n" % counts[1], r.log)


class Classification(DeviceTest):
    def test_games_without_figures_follow_the_game_driver(self):
        gpu = records(("com.both", 1, 1), ("com.gl", 0, 0))
        for driver, opt_in, pkgs in (
                ("com.example.gamedriver", "com.new,com.both,com.gl", "com.both,com.gl"),
                (None, None, "com.both,com.gl,com.new")):
            with self.subTest(driver=driver):
                dev = self.device(props=props("14", driver0=driver), gfxinfo=VULKAN, gpu=gpu)
                r = self.run_tool(dev, "com.both\ncom.gl\ncom.new\n")
                lookups = [c for c in r.commands if c == ["dumpsys", "gpu"]]
                # com.both: one lookup; the others two each; com.gl once more
                # after its force-stop, com.new too without a driver.
                self.assertEqual(len(lookups), 5 + 1 + (0 if driver else 1))
                self.assertEqual(r.settings.get(PKGS), pkgs)
                self.assertEqual(r.settings.get(OPT_IN_13), opt_in)

    def test_android_10_records_without_flags(self):
        dev = self.profile("android10", gpu=records(("com.a", 1, 0), ("com.v", 0, 1), release=10))
        r = self.run_tool(dev, "com.a\ncom.v\n")
        self.assertEqual(r.status, 0)
        self.assertEqual(r.settings, {OPT_IN_11: "com.a,com.v"})
        self.assertIn([  "settings", "delete", "global", PKGS], r.commands)
        self.assertEqual(r.log_masked, report(10, 2, 0, 2, "adreno", "skiaglthreaded (Applied)"))


class GameDriverOptIn(DeviceTest):
    def test_setting_names_follow_the_release_and_the_driver(self):
        cases = [
            ("13", "com.example.gamedriver", None, [put(OPT_IN_13, "com.v,com.a"), delete(OPT_OUT_13)]),
            ("12", None, "com.example.pre", [put(OPT_IN_13, "com.v,com.a"), delete(OPT_OUT_13)]),
            ("11", "com.example.gamedriver", None, [put(OPT_IN_11, "com.v,com.a"), delete(OPT_OUT_11)]),
            ("8.1.0", "com.example.gamedriver", None, [put(OPT_IN_11, "com.v,com.a"), delete(OPT_OUT_11)]),
            ("Baklava", "com.example.gamedriver", None, [put(OPT_IN_11, "com.v,com.a"),
                                                         delete(OPT_OUT_11)]),
            ("13", None, None, [delete(OPT_IN_13), delete(OPT_OUT_13)]),
            ("11", None, None, [delete(OPT_IN_11), delete(OPT_OUT_11)]),
        ]
        for version, d0, d1, commands in cases:
            with self.subTest(version=version, d0=d0, d1=d1):
                # Android 8.1 has no GPU statistics service.
                release = release_number(version)
                gpu = (records(("com.v", 0, 1), ("com.a", 1, 0), release=release)
                       if release >= 10 else None)
                dev = self.device(props=props(version, driver0=d0, driver1=d1), gfxinfo=VULKAN,
                                  gpu=gpu, settings={OPT_IN_11: "x", OPT_IN_13: "x",
                                                     OPT_OUT_11: "y", OPT_OUT_13: "y"})
                r = self.run_tool(dev, "com.v\ncom.a\n")
                driver_cmds = [c for c in r.commands if c[0] == "settings" and
                               c[3] in (OPT_IN_11, OPT_IN_13, OPT_OUT_11, OPT_OUT_13)]
                self.assertEqual(driver_cmds, commands)
                shown = {"8.1.0": 8, "Baklava": 10}.get(version, None) or int(version)
                expected_out = SUMMARY % shown + ("" if d0 or d1 else NO_DRIVER_NOTICE)
                self.assertEqual(r.stdout, expected_out)


class RenderEngine(DeviceTest):
    def test_backend_follows_the_pipeline_line(self):
        cases = [
            (VULKAN, False, "skiavkthreaded", "skiavkthreaded (Applied)"),
            (gfxinfo_text("pipeline=skia (opengl)"), False, "skiaglthreaded",
             "skiaglthreaded (Applied)"),
            (gfxinfo_text("Pipeline=OpenGL then Vulkan"), False, "skiavkthreaded",
             "skiavkthreaded (Applied)"),
            (gfxinfo_text(None), False, None, "unknown"),
            (gfxinfo_text("Pipeline=Graphite (Dawn)"), False, None, "unknown"),
            (VULKAN, True, None, "skiavkthreaded (Failed)"),
        ]
        for gfxinfo, fails, prop, status in cases:
            pipeline = [line for line in gfxinfo.splitlines() if "ipeline" in line][:1]
            with self.subTest(status=status, pipeline=pipeline):
                dev = self.device(props=props("13"), gfxinfo=gfxinfo, setprop_fails=fails,
                                  gpu=records(("com.a", 1, 0), release=13))
                r = self.run_tool(dev, "com.a\n")
                # setprop's own complaint is not redirected by the command line.
                stderr = ("setprop: failed to set property 'debug.renderengine.backend' to "
                          "'skiavkthreaded'\n" if fails else "")
                # A property that did not take makes the run end with status 2.
                self.assertEqual((r.status, r.stderr), (2 if fails else 0, stderr))
                self.assertEqual(r.props.get("debug.renderengine.backend"), prop)
                setprops = [c for c in r.commands if c[0] == "setprop"]
                self.assertEqual(len(setprops), 0 if status == "unknown" else 1)
                self.assertIn(" Render Engine      : %s\n" % status, r.log)


class RefusedWrites(DeviceTest):
    """Settings writes refused as for a caller without the right to write
    global settings: the run goes on unchanged, then says so and ends with 2."""

    SETPROP_ERROR = ("setprop: failed to set property 'debug.renderengine.backend' to "
                     "'skiavkthreaded'\n")

    @light_share("velquor32")
    def test_refused_writes_are_counted_reported_and_end_with_status_2(self):
        typical = [
            put(PKGS, "com.a,com.b"), put(VALUES, "angle,angle"), ["am", "force-stop", "com.b"],
            put(PKGS, "com.a,com.b"), put(VALUES, "angle,native"),
            put(OPT_IN_13, "com.c,com.a,com.b"), delete(OPT_OUT_13),
        ]
        before = {PKGS: "com.old", VALUES: "native", OPT_IN_13: "com.x", OPT_OUT_13: "com.c"}
        after = {PKGS: "com.a,com.b", VALUES: "angle,native", OPT_IN_13: "com.c,com.a,com.b"}
        cases = [
            # name, refused keys, setprop fails, failed writes, settings afterwards
            ("nothing refused", (), False, 0, after),
            ("every write and the property refused (a terminal app's user)", ("*",), True, 6,
             before),
            ("only the opt-in write refused", (OPT_IN_13,), False, 1,
             dict(after, **{OPT_IN_13: "com.x"})),
            ("only the opt-out delete refused", (OPT_OUT_13,), False, 1,
             dict(after, **{OPT_OUT_13: "com.c"})),
            ("only the property refused", (), True, 0, after),
        ]
        for name, refused, setprop_fails, failed, settings in cases:
            with self.subTest(name):
                dev = self.device(props=props("14"), gfxinfo=VULKAN, settings=before,
                                  gpu=records(("com.a", 1, 0), ("com.b", 0, 0), ("com.c", 0, 1)),
                                  settings_refused=refused, setprop_fails=setprop_fails)
                r = self.run_tool(dev, "com.a\ncom.b\ncom.c\n")
                self.assertEqual(r.status, 2 if failed or setprop_fails else 0)
                self.assertEqual(r.stdout, SUMMARY % 14)
                # The same commands run, in the same order, whatever was refused.
                self.assertEqual([c for c in r.commands if c[0] in ("settings", "am")], typical)
                self.assertEqual(r.settings, settings)
                render = "skiavkthreaded (%s)" % ("Failed" if setprop_fails else "Applied")
                expected_log = report(14, 3, 1, 1, "mali", render)
                if failed:
                    expected_log = expected_log.replace(
                        " Render Engine      : %s\n" % render,
                        " Render Engine      : %s\n Settings Failed    : %d write(s)\n"
                        % (render, failed))
                self.assertEqual(r.log_masked, expected_log)
                # Each refusal prints the provider's exception; setprop its own line.
                self.assertEqual(r.stderr.count("java.lang.SecurityException"), failed)
                self.assertEqual(self.SETPROP_ERROR in r.stderr, setprop_fails)
                last = ("[!] %d settings write(s) failed -- driver choices were not all applied. "
                        "Run as the adb shell user or root.\n" % failed)
                if failed:
                    self.assertTrue(r.stderr.endswith(last), r.stderr)
                    self.assertEqual(r.stderr.count("[!]"), 1)
                else:
                    self.assertEqual(r.stderr, self.SETPROP_ERROR if setprop_fails else "")

    @light_share("velquor64")
    def test_refused_deletes_of_the_angle_pair_and_the_driver_pair_count_each(self):
        # Only Vulkan games on a device without a game driver: the run's four
        # writes are all deletes.
        dev = self.device(props=props("14", driver0=None), gfxinfo=VULKAN,
                          gpu=records(("com.v", 0, 1)), settings_refused=(VALUES, OPT_IN_13))
        r = self.run_tool(dev, "com.v\n")
        self.assertEqual(r.status, 2)
        self.assertEqual([c for c in r.commands if c[0] == "settings"],
                         [delete(PKGS), delete(VALUES), delete(OPT_IN_13), delete(OPT_OUT_13)])
        self.assertIn(" Settings Failed    : 2 write(s)\n", r.log)
        self.assertEqual(r.stdout, SUMMARY % 14 + NO_DRIVER_NOTICE)
        self.assertTrue(r.stderr.endswith("[!] 2 settings write(s) failed -- driver choices were "
                                          "not all applied. Run as the adb shell user or root.\n"))

        # Both streams into one pipe: the warning follows the summary.
        r = self.run_tool(dev, "com.v\n", merged=True)
        lines = [line for line in r.stdout.splitlines() if line.startswith("[")]
        self.assertEqual([line[:3] for line in lines], ["[+]", "[!]", "[!]"])
        self.assertTrue(lines[2].startswith("[!] 2 settings write(s) failed"), lines)


class Report(DeviceTest):
    def test_device_notices_and_unknown_egl(self):
        cases = [
            (props("13", driver0=None, egl="angle"), SUMMARY % 13 + NO_DRIVER_NOTICE + ANGLE_NOTICE,
             "angle"),
            (props("14", egl=None), SUMMARY % 14, "unknown"),
            (props("14", egl="angle2"), SUMMARY % 14, "angle2"),
            (props("14", egl="ANGLE"), SUMMARY % 14, "ANGLE"),
        ]
        for p, stdout, egl in cases:
            with self.subTest(egl=egl):
                r = self.run_tool(self.device(props=p, gfxinfo=OPENGL), "com.x\n")
                self.assertEqual(r.stdout, stdout)
                self.assertIn(" Native GLES Driver : %s\n" % egl, r.log)

    def test_two_runs_leave_one_report(self):
        dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=records(("com.v", 0, 1)))
        self.run_tool(dev, "com.v\n", log_before="stale\n")
        first = self.run_tool(dev, "com.v\n")
        self.assertEqual(first.log_masked, report(14, 1, 0, 1, "mali", "skiavkthreaded (Applied)"))

    @light_share("velquor32")
    def test_report_that_cannot_be_written_is_said_and_changes_nothing_else(self):
        not_written = "[!] Report not written: /sdcard/tapu_vqr.log\n"
        refused = ("[!] 1 settings write(s) failed -- driver choices were not all applied. Run as "
                   "the adb shell user or root.\n")
        cases = [
            # storage, a pipe at the log's path, refused keys, status, log after, files there
            ("ro", False, (), 0, "old\n", ["tapu_vqr.log"]),
            ("missing", False, (), 0, None, []),
            ("rw", True, (), 0, None, ["tapu_vqr.log"]),
            ("full", False, (), 0, "", ["tapu_vqr.log"]),
            ("missing", False, (OPT_IN_13,), 2, None, []),
        ]
        for sdcard, fifo, refused_keys, status, log, files in cases:
            with self.subTest(sdcard=sdcard, fifo=fifo, refused=refused_keys):
                dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=records(("com.v", 0, 1)),
                                  settings_refused=refused_keys)
                # A pipe without a reader once held the run up for good.
                r = self.run_tool(dev, "com.v\n", sdcard=sdcard, log_fifo=fifo, timeout=300,
                                  log_before="old\n" if sdcard == "ro" else None)
                self.assertEqual((r.status, r.stdout), (status, SUMMARY % 14))
                if refused_keys:
                    # The report's warning comes last, after the refused writes'.
                    self.assertTrue(r.stderr.endswith(refused + not_written), r.stderr)
                else:
                    self.assertEqual(r.stderr, not_written)
                self.assertEqual(r.log, log)
                self.assertEqual(r.sdcard_files, files)
                self.assertEqual(r.settings, {} if refused_keys else {OPT_IN_13: "com.v"})
                self.assertEqual(r.props["debug.renderengine.backend"], "skiavkthreaded")

    def test_planted_link_under_the_log_name_is_not_followed(self):
        dev = self.device(props=props("14"), gfxinfo=VULKAN)
        victim = os.path.join(self.root, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        # The link is made inside the test's own storage folder before the run.
        r = self.run_tool(dev, "com.v\n", log_link=victim)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (0, SUMMARY % 14, "[!] Report not written: /sdcard/tapu_vqr.log\n"))
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")


class HostileNames(DeviceTest):
    # Lines that are not package names: an option, shell syntax, quotes,
    # non-ASCII, a comma that would split the lists, malformed dots.
    NAMES = ["-p", "--user", "it's", "a b", "semi;touch pwned1", "$(touch pwned2)",
             "`touch pwned3`", "q'\"'\"'x", "back\\slash", "com.star*", "com.a,com.b", "a..b",
             "1abc.x", "com", "com.caf\u00e9", "com.a.", ".com.a", "com.a-b"]

    @light
    def test_lines_that_are_not_package_names_are_skipped_and_reach_no_command(self):
        dev = self.device(props=props("14"), gfxinfo=VULKAN,
                          gpu=records(("com.good.gl", 0, 0), ("com.good.vk", 0, 1),
                                      *[(n, 0, 0) for n in self.NAMES], release=14))
        lines = ["com.good.gl"] + self.NAMES + ["com.good.vk"]
        r = self.run_tool(dev, "\n".join(lines) + "\n", cwd=self.root)
        self.assertEqual(r.status, 0)
        self.assertEqual(r.stdout, SUMMARY % 14)
        self.assertEqual(r.stderr, "".join(
            "[!] gamelist.txt line %d skipped: not a package name\n" % n
            for n in range(2, 2 + len(self.NAMES))))
        self.assertEqual([c for c in r.commands if c[0] in ("am", "settings")], [
            put(PKGS, "com.good.gl"), put(VALUES, "angle"), ["am", "force-stop", "com.good.gl"],
            put(PKGS, "com.good.gl"), put(VALUES, "native"),
            put(OPT_IN_13, "com.good.vk,com.good.gl"), delete(OPT_OUT_13)])
        self.assertEqual(r.settings, {PKGS: "com.good.gl", VALUES: "native",
                                      OPT_IN_13: "com.good.vk,com.good.gl"})
        self.assertIn(" Total Games        : 2\n", r.log)
        self.assertEqual(r.data_files, ["gamelist.txt"])
        self.assertEqual(r.sdcard_files, ["tapu_vqr.log"])
        for root, _dirs, files in os.walk(self.root):
            self.assertFalse([f for f in files if f.startswith("pwned")], root)


if __name__ == "__main__":
    unittest.main()
