"""Runs in a hostile environment: oversized, malformed or missing tool output,
odd game lists, slow or absent tools. Each run completes and writes what the
rules say; nothing crashes, hangs or is lost."""

from harness import (NO_DRIVER_NOTICE, OPT_IN_13 as OPT_IN, PKGS, SUMMARY, VALUES, VULKAN,
                     DeviceTest, gpu_record, not_in_userlands, props, slow_first_call)


def filler_records(size):
    out, i = [], 0
    total = 0
    while total < size:
        rec = gpu_record("com.filler.app%d" % i, 0, 1, extensions=150)
        out.append(rec)
        total += len(rec)
        i += 1
    return "".join(out)


class HostileDumps(DeviceTest):
    def outcome(self, gpu, gamelist="com.early\ncom.late\n", slow_settings_write=False, **kw):
        dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=gpu, **kw)
        # The settings writes all go one way: one slow write shows they are
        # waited for.
        helper = slow_first_call(dev, "settings", 300) if slow_settings_write else None
        r = self.run_tool(dev, gamelist, while_running=helper)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, SUMMARY % 14, ""))
        return r

    def test_dump_past_the_capture_keeps_what_fits(self):
        # com.early sits at the start, com.late after 1.2 MiB of records, past
        # what a capture holds: it has no figures and counts as Vulkan.
        gpu = (gpu_record("com.early", 1, 0) + filler_records(1200 * 1024) +
               gpu_record("com.late", 1, 0))
        self.assertGreater(len(gpu), 1 << 20)
        r = self.outcome(gpu)
        self.assertEqual(r.settings[PKGS], "com.early")
        self.assertEqual(r.settings[OPT_IN], "com.late,com.early")

    def test_long_lines_missing_final_line_feed_and_nul_bytes(self):
        long_line = "vulkanDeviceExtensions: " + " ".join(["0x3b9b2bd8"] * 400)
        cases = [
            ("long line inside the record",
             "appPackageName = com.early\n%s\nangleInUse = 1\n\n" % long_line +
             "appPackageName = com.late\n%s\n%s\ncreatedVulkanSwapchain = 0\n" % (long_line, long_line),
             "com.early,com.late", "com.early,com.late"),
            ("no final line feed",
             gpu_record("com.early", 1, 0) + "appPackageName = com.late\nangleInUse = 1",
             "com.early,com.late", "com.early,com.late"),
            ("NUL bytes between records",
             gpu_record("com.early", 1, 0) + "junk\0junk\n\0\0\n" + gpu_record("com.late", 1, 0),
             "com.early,com.late", "com.early,com.late"),
            ("empty dump", "", None, "com.early,com.late"),
            ("binary noise", bytes(range(256)).decode("latin-1") * 50, None, "com.early,com.late"),
        ]
        for name, gpu, pkgs, opt_in in cases:
            with self.subTest(name):
                r = self.outcome(gpu.encode("latin-1"))
                self.assertEqual(r.settings.get(PKGS), pkgs)
                self.assertEqual(r.settings.get(OPT_IN), opt_in)

    def test_slow_tools_are_waited_for(self):
        r = self.outcome(gpu_record("com.early", 1, 0), gamelist="com.early\n",
                         delay_ms={"dumpsys": 1500}, slow_settings_write=True)
        self.assertEqual(r.settings, {PKGS: "com.early", VALUES: "angle", OPT_IN: "com.early"})
        self.assertEqual(r.commands[-2:], [["dumpsys", "gfxinfo"],
                                           ["setprop", "debug.renderengine.backend",
                                            "skiavkthreaded"]])


class HostileGameLists(DeviceTest):
    def test_only_the_first_64_of_100000_lines_are_used(self):
        # Every game already runs on ANGLE: one lookup each and no force-stop.
        games = ["com.game%d" % i for i in range(100000)]
        dev = self.device(props=props("13", driver0=None), gfxinfo=VULKAN,
                          gpu="".join(gpu_record(g, 1, 0, release=13) for g in games[:66]))
        r = self.run_tool(dev, "".join(g + "\n" for g in games))
        self.assertEqual((r.status, r.stdout, r.stderr), (0, SUMMARY % 13 + NO_DRIVER_NOTICE, ""))
        self.assertEqual(r.settings, {PKGS: ",".join(games[:64]), VALUES: ",".join(["angle"] * 64)})
        self.assertEqual(len([c for c in r.commands if c == ["dumpsys", "gpu"]]), 64)
        self.assertIn(" Total Games        : 64\n Angle Drv (GLES)   : 64 app(s)\n", r.log)
        self.assertIn(" Render Engine      : skiavkthreaded (Applied)\n", r.log)

    @not_in_userlands
    def test_nul_bytes_and_a_huge_line(self):
        name = "com." + "x" * 155
        # A line longer than an entry keeps its first 159 characters and
        # nothing of the rest.
        cases = [
            ("NUL bytes", b"com.a\0hidden\n\0\ncom.b\n", "com.a,com.b"),
            ("one huge line", name + "x" * 20000 + "\ncom.b\n", name + ",com.b"),
        ]
        for case, gamelist, games in cases:
            with self.subTest(case):
                dev = self.device(props=props("13", driver0=None), gfxinfo=VULKAN,
                                  gpu=gpu_record("com.a", 1, 0, release=13) +
                                  gpu_record(name, 1, 0, release=13) +
                                  gpu_record("com.b", 1, 0, release=13))
                r = self.run_tool(dev, gamelist)
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (0, SUMMARY % 13 + NO_DRIVER_NOTICE, ""))
                self.assertEqual(r.settings, {PKGS: games, VALUES: "angle,angle"})
                self.assertIn(" Total Games        : 2\n", r.log)
                self.assertIn(" Render Engine      : skiavkthreaded (Applied)\n", r.log)


class LongNames(DeviceTest):
    @not_in_userlands
    def test_names_that_would_overflow_the_lists_are_skipped_and_none_is_cut(self):
        # 64 names of 100 to 159 characters in a mixed order; two are GLES
        # games, which end native, the others already run on ANGLE.
        names = []
        for i in range(64):
            head = "com.g%d.%s." % (i, "abcdefghij"[i % 10])
            names.append(head + "x" * (100 + (i * 37 + 9) % 60 - len(head)))
        gles = {names[1], names[7]}
        taken, skipped, length = [], [], -1
        for line, name in enumerate(names, 1):
            if length + 1 + len(name) > 4095:
                skipped.append(line)
            else:
                taken.append(name)
                length += 1 + len(name)
        # The names taken fill the lists exactly, the last of them after
        # skipped ones.
        self.assertEqual((length, taken[-1], len(skipped)), (4095, names[-1], 32))
        dev = self.device(props=props("14"), gfxinfo=VULKAN,
                          gpu="".join(gpu_record(n, 0 if n in gles else 1, 0) for n in names))
        r = self.run_tool(dev, "".join(n + "\n" for n in names))
        self.assertEqual((r.status, r.stdout), (0, SUMMARY % 14))
        self.assertEqual(r.stderr, "".join(
            "[!] gamelist.txt line %d skipped: the lists are full (4095 characters)\n" % n
            for n in skipped))
        order = [n for n in taken if n not in gles] + [n for n in taken if n in gles]
        values = ["angle"] * (len(taken) - 2) + ["native"] * 2
        self.assertEqual(r.settings, {PKGS: ",".join(order), VALUES: ",".join(values),
                                      OPT_IN: ",".join(order)})
        self.assertEqual([c[2] for c in r.commands if c[0] == "am"],
                         [n for n in taken if n in gles])
        self.assertIn(" Total Games        : %d\n" % len(taken), r.log)


class MissingTools(DeviceTest):
    def test_no_platform_tools_on_path(self):
        dev = self.device(props=props("13"), gfxinfo=VULKAN,
                          gpu=gpu_record("com.a", 1, 0, release=13))
        r = self.run_tool(dev, "com.a\n", path_tools=False)
        # Four writes of the ANGLE pair and two deletes of the driver pair,
        # none of which could start its tool.
        self.assertEqual(r.status, 2)
        self.assertEqual(r.stdout, SUMMARY % 10 + NO_DRIVER_NOTICE)
        self.assertTrue(r.stderr.endswith("[!] 6 settings write(s) failed -- driver choices were "
                                          "not all applied. Run as the adb shell user or root.\n"),
                        r.stderr)
        self.assertEqual(r.calls, [])
        self.assertIn(" Render Engine      : unknown\n Settings Failed    : 6 write(s)\n", r.log)

    def test_tools_that_print_nothing(self):
        dev = self.device()
        r = self.run_tool(dev, "com.a\ncom.b\n")
        self.assertEqual((r.status, r.stdout), (0, SUMMARY % 10 + NO_DRIVER_NOTICE))
        self.assertEqual(r.settings, {PKGS: "com.a,com.b", VALUES: "native,native"})
        self.assertIn(" Native GLES Driver : unknown\n", r.log)
