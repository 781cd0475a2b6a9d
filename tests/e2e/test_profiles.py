"""The bundled device profiles: the whole run once on each. What each
device prints is checked once, apart from the builds, in tests/sim."""

import unittest

from harness import (ANGLE_NOTICE, NO_DRIVER_NOTICE, OPT_IN_11, OPT_IN_13, OPT_OUT_11, OPT_OUT_13,
                     PKGS, SUMMARY, VALUES, DeviceTest, light_share, report)
from sim import profile as profiles, runner, simdevice  # noqa: F401

A, G, V, U = "com.example.angle", "com.example.gles", "com.example.vulkan", "com.example.unseen"
# The maker's phone that refuses the adb shell user's settings writes.
MAKER = "android14-xiaomi"
# Older than the tool serves: deploy refuses it before the tool is pushed.
TOO_OLD = "android8"


def joined(*items):
    return ",".join(items)


def put(key, *items):
    return ["settings", "put", "global", key, joined(*items)]


def delete(key):
    return ["settings", "delete", "global", key]


def stop(*pkgs):
    return [["am", "force-stop", p] for p in pkgs]


def angle_pair(pkgs, values):
    return [put(PKGS, *pkgs), put(VALUES, *values)]


class ProfileRuns(DeviceTest):
    @light_share("velquor64")
    def test_whole_run_on_each_release(self):
        # The games: one on ANGLE, one on GLES, one on Vulkan, one never
        # started. Until 12L no record says which; 13 tells ANGLE apart, 14
        # Vulkan too. A stop leaves the records alone, so every GLES game
        # stopped here falls back to native.
        no_angle = [delete(PKGS), delete(VALUES)]
        all_to_driver = [put(OPT_IN_13, A, G, V, U), delete(OPT_OUT_13)]
        cases = [
            # profile, console, writes and stops in order, settings after,
            # backend property, report (release, ANGLE apps, Vulkan apps, egl, render engine)
            ("android9", SUMMARY % 9 + NO_DRIVER_NOTICE,
             angle_pair([A, G, V, U], ["angle"] * 4) + stop(A, G, V, U) +
             angle_pair([A, G, V, U], ["native"] * 4) + [delete(OPT_IN_11), delete(OPT_OUT_11)],
             {PKGS: joined(A, G, V, U), VALUES: "native,native,native,native"},
             None, (9, 0, 0, "adreno", "unknown")),
            ("android10", SUMMARY % 10, no_angle + [put(OPT_IN_11, A, G, V, U), delete(OPT_OUT_11)],
             {OPT_IN_11: joined(A, G, V, U)},
             "skiaglthreaded", (10, 0, 4, "adreno", "skiaglthreaded (Applied)")),
            ("android11", SUMMARY % 11, no_angle + [put(OPT_IN_11, A, G, V, U), delete(OPT_OUT_11)],
             {OPT_IN_11: joined(A, G, V, U)},
             "skiaglthreaded", (11, 0, 4, "adreno", "skiaglthreaded (Applied)")),
            ("android12", SUMMARY % 12, no_angle + all_to_driver,
             {OPT_IN_13: joined(A, G, V, U)},
             "skiaglthreaded", (12, 0, 4, "adreno", "skiaglthreaded (Applied)")),
            ("android12-prerelease-driver", SUMMARY % 12, no_angle + all_to_driver,
             {OPT_IN_13: joined(A, G, V, U)},
             "skiavkthreaded", (12, 0, 4, "powervr", "skiavkthreaded (Applied)")),
            # 12L is release 12 to the tool, which reads no API level.
            ("android12L", SUMMARY % 12, no_angle + all_to_driver,
             {OPT_IN_13: joined(A, G, V, U)},
             "skiaglthreaded", (12, 0, 4, "adreno", "skiaglthreaded (Applied)")),
            ("android13", SUMMARY % 13,
             angle_pair([A], ["angle"]) + [put(OPT_IN_13, G, V, U, A), delete(OPT_OUT_13)],
             {PKGS: A, VALUES: "angle", OPT_IN_13: joined(G, V, U, A)},
             "skiavkthreaded", (13, 1, 3, "adreno", "skiavkthreaded (Applied)")),
            ("android13-angle-system", SUMMARY % 13 + NO_DRIVER_NOTICE + ANGLE_NOTICE,
             angle_pair([A, G, V, U], ["angle"] * 4) + stop(G, V, U) +
             angle_pair([A, G, V, U], ["angle", "native", "native", "native"]) +
             [delete(OPT_IN_13), delete(OPT_OUT_13)],
             {PKGS: joined(A, G, V, U), VALUES: "angle,native,native,native"},
             "skiaglthreaded", (13, 1, 0, "angle", "skiaglthreaded (Applied)")),
            # No ANGLE package: no record says ANGLE, so every game goes to the driver.
            ("android13-no-angle-package", SUMMARY % 13, no_angle + all_to_driver,
             {OPT_IN_13: joined(A, G, V, U)},
             "skiavkthreaded", (13, 0, 4, "adreno", "skiavkthreaded (Applied)")),
            # The root variants run as android14 does: root changes nothing in a run.
            *[(name, SUMMARY % 14,
               angle_pair([A, G], ["angle"] * 2) + stop(G) +
               angle_pair([A, G], ["angle", "native"]) + [put(OPT_IN_13, V, U, A, G),
                                                          delete(OPT_OUT_13)],
               {PKGS: joined(A, G), VALUES: "angle,native", OPT_IN_13: joined(V, U, A, G)},
               "skiavkthreaded", (14, 1, 2, "adreno", "skiavkthreaded (Applied)"))
              for name in ("android14", "android14-adbd-root", "android14-su")],
            ("android15", SUMMARY % 15 + NO_DRIVER_NOTICE,
             angle_pair([A, G, U], ["angle"] * 3) + stop(G, U) +
             angle_pair([A, G, U], ["angle", "native", "native"]) +
             [delete(OPT_IN_13), delete(OPT_OUT_13)],
             {PKGS: joined(A, G, U), VALUES: "angle,native,native"},
             "skiavkthreaded", (15, 1, 1, "mali", "skiavkthreaded (Applied)")),
            ("android16", SUMMARY % 16,
             angle_pair([A, G], ["angle"] * 2) + stop(G) + angle_pair([A, G], ["angle", "native"]) +
             [put(OPT_IN_13, V, U, A, G), delete(OPT_OUT_13)],
             {PKGS: joined(A, G), VALUES: "angle,native", OPT_IN_13: joined(V, U, A, G)},
             "skiaglthreaded", (16, 1, 2, "mali", "skiaglthreaded (Applied)")),
            ("android16-egl-angle", SUMMARY % 16 + ANGLE_NOTICE,
             angle_pair([A, G], ["angle"] * 2) + stop(G) + angle_pair([A, G], ["angle", "native"]) +
             [put(OPT_IN_13, V, U, A, G), delete(OPT_OUT_13)],
             {PKGS: joined(A, G), VALUES: "angle,native", OPT_IN_13: joined(V, U, A, G)},
             "skiaglthreaded", (16, 1, 2, "angle", "skiaglthreaded (Applied)")),
        ]
        self.assertEqual([c[0] for c in cases],
                         [n for n in profiles.names() if n not in ("default", MAKER, TOO_OLD)])
        for name, stdout, writes, settings, backend, (release, angle, vulkan, egl, render) in cases:
            with self.subTest(profile=name):
                p = profiles.load(name)
                gamelist = profiles.gamelist(p)
                self.assertEqual(gamelist, "%s\n%s\n%s\n%s\n" % (A, G, V, U))
                r = self.run_tool(self.profile(name), gamelist)
                self.assertEqual((r.status, r.stdout, r.stderr), (0, stdout, ""))
                self.assertEqual([c for c in r.commands if c[0] in ("settings", "am")], writes)
                self.assertEqual(r.settings, settings)
                self.assertEqual(r.props.get("debug.renderengine.backend"), backend)
                self.assertEqual(r.log_masked, report(release, 4, angle, vulkan, egl, render))

    def test_default_device_keeps_its_angle_games_and_sets_its_gles_games_back(self):
        # What the demo shows: games already on ANGLE stay there, the GLES
        # games are stopped and, their records unchanged, go back to native;
        # the Vulkan games and the never started one go to the game driver.
        angle = ["com.supercell.clashofclans", "com.king.candycrushsaga"]
        gles = ["com.mobile.legends", "com.dts.freefireth", "com.kiloo.subwaysurf",
                "com.garena.game.codm"]
        vulkan = ["com.tencent.ig", "com.miHoYo.GenshinImpact", "com.roblox.client",
                  "com.activision.callofduty.shooter", "com.netease.newgame"]
        gamelist = profiles.gamelist(profiles.load("default"))
        r = self.run_tool(self.profile("default"), gamelist)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, SUMMARY % 16, ""))
        self.assertEqual([c for c in r.commands if c[0] in ("settings", "am")],
                         angle_pair(angle + gles, ["angle"] * 6) + stop(*gles) +
                         angle_pair(angle + gles, ["angle"] * 2 + ["native"] * 4) +
                         [put(OPT_IN_13, *(vulkan + angle + gles)), delete(OPT_OUT_13)])
        self.assertEqual(r.props["debug.renderengine.backend"], "skiavkthreaded")
        self.assertEqual(r.log_masked, report(16, 11, 2, 5, "mali", "skiavkthreaded (Applied)"))

    def test_maker_phone_refuses_every_settings_write_and_the_run_says_so(self):
        r = self.run_tool(self.profile(MAKER), profiles.gamelist(profiles.load(MAKER)))
        self.assertEqual((r.status, r.stdout), (2, SUMMARY % 14))
        self.assertRegex(r.stderr, r"(?m)^\[!\] \d+ settings write\(s\) failed -- driver choices "
                                   r"were not all applied\. Run as the adb shell user or root\.\n\Z")
        self.assertEqual(r.settings, {})
        self.assertEqual(r.props.get("debug.renderengine.backend"), "skiavkthreaded")


if __name__ == "__main__":
    unittest.main()
