"""What an app's start does to the simulated device's GPU statistics, as a
start on a phone does: the record of the driver the ANGLE pair gives,
updated in place, and on an app's first start a record laid out as
sim/gpu_stats.py lays out that release's records.

VQR_DEVSIM names the simulated device's program."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from facts import angle as android
from sim import gpu_stats, render_dumps, simdevice

DEVSIM = os.environ.get("VQR_DEVSIM", "")
PKGS, VALUES = "angle_gl_driver_selection_pkgs", "angle_gl_driver_selection_values"
RACER, PUZZLE, BOARD = "com.example.racer", "com.example.puzzle", "com.example.board"


def loads(record, name):
    return len(re.search(r"(?m)^%s:(.*)$" % name, record).group(1).split())


def layout(record):
    """A record's lines with what varies from seed to seed left out: each
    line's name and form, a field's value (only whether a feature mask is
    set), and only whether a list holds anything."""
    out = []
    for line in record.rstrip("\n").split("\n"):
        name, sep, value = re.match(r"(\w+)( = |:)(.*)$", line).groups()
        if sep == ":":
            value = "..." if value else ""
        elif name == "vulkanDeviceFeaturesEnabled":
            value = "set" if value != "0x0" else value
        out.append(name + sep + value)
    return out


class StartOnSimulatedPhone(unittest.TestCase):
    def setUp(self):
        self.assertTrue(DEVSIM, "VQR_DEVSIM names the simulated device's tools")
        self.tmp = tempfile.mkdtemp(prefix="vqr_start_")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def device(self, name, **phone):
        return simdevice.Device(os.path.join(self.tmp, name), simdevice.Phone(**phone))

    def run_tool(self, dev, *args):
        env = {"PATH": dev.tool_dir(DEVSIM) + ":/usr/bin:/bin", "VQR_SIM_DIR": dev.state}
        return subprocess.run(list(args), env=env, capture_output=True, text=True)

    def test_a_start_records_the_driver_the_pair_gives_where_the_app_starts(self):
        gles = gpu_stats.gpu_record(RACER, release=14)
        full = gpu_stats.gpu_record(RACER, release=14, loads=16)
        cases = [
            # pkgs, values, the app's launch word, locked, its record before
            # (None: none), then angleInUse, new ANGLE and GLES loading times
            (RACER, "angle", "angle", False, gles, "1", 1, 0),
            (RACER, " angle", "angle", False, gles, "0", 0, 1),
            (RACER + ",x.y", "angle", "angle", False, gles, "0", 0, 1),
            # ANGLE chosen but falling back; the flag of an earlier start stays
            ("x.y," + RACER, "native,angle", "native", False,
             gpu_stats.gpu_record(RACER, angle=1, release=14), "1", 0, 1),
            (RACER, "native", "angle", False, full, "0", 0, 0),
            (RACER, "angle", "angle", True, gles, "0", 0, 0),
            (RACER, "angle", "none", False, gles, "0", 0, 0),
            (RACER, "angle", None, False, gles, "0", 0, 0),
            (RACER, "angle", "angle", False, None, "1", 1, 0),
        ]
        for n, (pkgs, values, how, locked, record, angle, new_angle, new_gl) in enumerate(cases):
            with self.subTest(case=n):
                other = gpu_stats.gpu_record(PUZZLE, release=14)
                dev = self.device(str(n), props={"ro.build.version.release": "14"},
                                  gpu=other + (record or "") + "GPU work information.\n",
                                  settings={PKGS: pkgs, VALUES: values}, locked=locked,
                                  launch={RACER: how} if how else {})
                r = self.run_tool(dev, "monkey", "-p", RACER, "-c",
                                  "android.intent.category.LAUNCHER", "1")
                started = how in ("angle", "native")
                self.assertEqual(r.returncode, 0 if started else 252)
                self.assertEqual("Events injected: 1" in r.stdout, started)
                self.assertEqual(r.stderr, "" if started else
                                 "** No activities found to run, monkey aborted.\n")
                dump = self.run_tool(dev, "dumpsys", "gpu").stdout
                self.assertTrue(dump.startswith(other), "another app's record moved")
                self.assertTrue(dump.endswith("\nGPU work information.\n"))
                now = dump[len(other):-len("GPU work information.\n")]
                if not started or locked:
                    self.assertEqual(now, record)
                    continue
                self.assertEqual(now.splitlines()[:2], ["appPackageName = " + RACER,
                                                        "driverVersionCode = 0"])
                self.assertEqual(now.count("appPackageName"), 1)
                self.assertIn("\nangleInUse = %s\n" % angle, now)
                for name, more in (("angleDriverLoadingTime", new_angle),
                                   ("glDriverLoadingTime", new_gl)):
                    self.assertEqual(loads(now, name), (loads(record, name) if record else 0) +
                                     more, name)

    def test_a_start_loads_angle_where_the_release_s_rules_give_it(self):
        # Held to facts/angle.py: the simulated phone gives the app ANGLE
        # where decide() says Android does, and where the game mode decides
        # (its game runs in the mode that uses ANGLE); a system driver that
        # is ANGLE, before 16, loads as the native one, with no ANGLE load.
        cases = [
            # release, sdk, pair (pkgs, values) or None, the pair's word,
            # angle_gl_driver_all_angle, ro.hardware.egl, the game's mode uses ANGLE
            ("9", "28", (RACER, "angle"), "angle", None, "mali", False),
            ("10", "29", (RACER, "angle"), "angle", None, "mali", False),
            ("11", "30", None, "default", "01", "mali", False),
            ("12", "31", None, "default", "01", "mali", False),
            ("13", "33", (RACER, "native"), "native", "+1", "mali", False),
            ("13", "33", (RACER, "native"), "native", " 1", "mali", False),
            ("12", "32", (RACER, "native"), "native", None, "mali", True),
            ("12", "31", None, "default", None, "mali", True),
            ("13", "33", (RACER, "native"), "native", None, "mali", True),
            ("14", "34", (RACER + ",x.y", "native"), "ignored", None, "mali", True),
            ("15", "35", None, "default", None, "mali", True),
            ("15", "35", (RACER, "native"), "native", None, "angle", False),
            ("16", "36", (RACER, "native"), "native", "0", "angle", False),
            ("Baklava", "35", None, "default", None, "angle", False),
        ]
        for n, (release, sdk, pair, word, all_angle, egl, mode) in enumerate(cases):
            with self.subTest(release=release, sdk=sdk, pair=pair, all_angle=all_angle, egl=egl,
                              mode=mode):
                settings = dict(zip((PKGS, VALUES), pair or ()))
                if all_angle is not None:
                    settings[android.ALL_ANGLE] = all_angle
                props = {"ro.build.version.release": release, "ro.build.version.sdk": sdk,
                         "ro.hardware.egl": egl}
                dev = self.device("r%d" % n, gpu="", settings=settings, props=props,
                                  packages={RACER: "user game" + " modes angle_mode" * mode},
                                  launch={RACER: "angle"})
                self.run_tool(dev, "monkey", "-p", RACER, "-c",
                              "android.intent.category.LAUNCHER", "1")
                api = 99 if not release[0].isdigit() else int(sdk)
                decided, _ = android.decide(api, word, all_angle, egl == "angle", mode)
                loaded = (decided == "angle" and not (egl == "angle" and api < 36) or
                          decided != "angle" and mode and android.game_mode_asked(api, word))
                dump = self.run_tool(dev, "dumpsys", "gpu").stdout
                if api < android.FIRST_ANGLE_API:
                    self.assertNotIn("appPackageName", dump)
                    continue
                self.assertEqual(loads(dump, "angleDriverLoadingTime"), int(loaded), dump)

    def test_without_an_angle_package_angle_loads_from_14_only(self):
        # 10 to 13 load ANGLE from an ANGLE package alone; the simulated 14
        # is from QPR3, whose own ANGLE libraries serve without one.
        for release, sdk, loaded in (("10", "29", 0), ("13", "33", 0), ("14", "34", 1)):
            with self.subTest(release=release):
                props = {"ro.build.version.release": release, "ro.build.version.sdk": sdk}
                dev = self.device("p" + release, gpu="", no_angle_package=True, props=props,
                                  settings={PKGS: RACER, VALUES: "angle"}, launch={RACER: "angle"})
                self.run_tool(dev, "monkey", "-p", RACER, "-c",
                              "android.intent.category.LAUNCHER", "1")
                dump = self.run_tool(dev, "dumpsys", "gpu").stdout
                self.assertEqual(loads(dump, "angleDriverLoadingTime"), loaded, dump)

    def test_am_start_starts_a_named_activity_as_monkey_starts_the_launcher(self):
        dev = self.device("am",
                          props={"ro.build.version.release": "13"}, gpu="",
                          settings={PKGS: RACER, VALUES: "angle"},
                          launch={RACER: "angle", BOARD: "none"})
        r = self.run_tool(dev, "am", "start", "-n", RACER + "/.Main")
        self.assertEqual((r.returncode, r.stdout), (0, "Starting: Intent { cmp=%s/.Main }\n"
                                                    % RACER))
        r = self.run_tool(dev, "am", "start", "-n", BOARD + "/.Main")
        self.assertEqual(r.returncode, 255)
        self.assertIn("Error: Activity class {%s/%s.Main} does not exist." % (BOARD, BOARD),
                      r.stderr)
        dump = self.run_tool(dev, "dumpsys", "gpu").stdout
        self.assertEqual(re.findall(r"(?m)^appPackageName = (.*)$", dump), [RACER])
        self.assertEqual(dump.splitlines()[:7], [
            "appPackageName = " + RACER, "driverVersionCode = 0", "cpuVulkanInUse = 0",
            "falsePrerotation = 0", "gles1InUse = 0", "angleInUse = 1",
            "glDriverLoadingTime:"])
        self.assertEqual(loads(dump, "angleDriverLoadingTime"), 1)

    def test_a_first_start_writes_the_record_gpu_stats_prints_for_the_release(self):
        # The device writes a new record itself, from its own table of each
        # release's lines; gpu_stats.py writes every record a profile starts with.
        for release in range(gpu_stats.FIRST_GPU_SERVICE, 17):
            for ui_vulkan in (False, True):
                with self.subTest(release=release, ui_vulkan=ui_vulkan):
                    pipeline = render_dumps.PIPELINES["vulkan" if ui_vulkan else "opengl"]
                    dev = self.device("%d-%d" % (release, ui_vulkan),
                                      props={"ro.build.version.release": str(release)}, gpu="",
                                      gfxinfo=render_dumps.gfxinfo_text(pipeline, release),
                                      launch={RACER: "native"})
                    self.assertEqual(self.run_tool(dev, "monkey", "-p", RACER, "1").returncode, 0)
                    written = self.run_tool(dev, "dumpsys", "gpu").stdout
                    expected = gpu_stats.app_record(release, gpu_stats.App(RACER), ui_vulkan)
                    self.assertEqual(layout(written), layout(expected))
                    self.assertTrue(written.endswith("\n\n"))


if __name__ == "__main__":
    unittest.main()
