"""The simulated device itself, apart from any build of the tool: what each
bundled profile's dumpsys prints, line by line, against what a phone of its
release prints, and how a force-stop changes it.

VQR_DEVSIM names the simulated device's program."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import RECORD_LINES, gpu_record, release_number  # noqa: E402
from sim import make_default_dump, profile as profiles, runner, simdevice  # noqa: F401

DEVSIM = os.environ.get("VQR_DEVSIM", "")

# The dump lines a phone prints, written out here apart from the simulated
# device's own tables.
DRIVER_LINES = ["driverPackageName", "driverVersionName", "driverVersionCode", "driverBuildTime",
                "glLoadingCount", "glLoadingFailureCount", "angleLoadingCount",
                "angleLoadingFailureCount", "vkLoadingCount", "vkLoadingFailureCount",
                "vulkanVersion", "cpuVulkanVersion", "glesVersion"]
FLAGS = {"cpuVulkanInUse", "falsePrerotation", "gles1InUse", "angleInUse", "createdGlesContext",
         "createdVulkanDevice", "createdVulkanSwapchain"}
HEX = re.compile(r"0x(0|[1-9a-f][0-9a-f]*)$")
GFX_PIPELINES = {"Pipeline=Skia (OpenGL)", "Pipeline=Skia (Vulkan)"}


class PrintedDumps(unittest.TestCase):
    """What each profile's device prints through its own dumpsys and am."""

    def setUp(self):
        self.assertTrue(DEVSIM, "VQR_DEVSIM names the simulated device's tools")
        self._tmp = tempfile.TemporaryDirectory(prefix="vqr_dumps_")
        self._n = 0

    def tearDown(self):
        self._tmp.cleanup()

    def device(self, name, **kw):
        self._n += 1
        return simdevice.Device.from_profile(os.path.join(self._tmp.name, str(self._n)), name,
                                             **kw)

    def tool(self, dev, *args):
        tools = dev.tool_dir(DEVSIM)
        r = subprocess.run([os.path.join(tools, args[0])] + list(args[1:]), capture_output=True,
                           env={"VQR_SIM_DIR": dev.state, "PATH": "/usr/bin:/bin"})
        self.assertEqual(r.returncode, 0)
        return r.stdout.decode(), r.stderr.decode()

    def check_app_record(self, release, lines, seen):
        names = [re.split(r" = |:", line, 1)[0] for line in lines]
        self.assertEqual(names, RECORD_LINES[release], lines[0])
        for name, line in zip(names, lines):
            if name in ("glDriverLoadingTime", "angleDriverLoadingTime", "vkDriverLoadingTime"):
                items = line[len(name) + 1:].split(" ")[1:]
                self.assertTrue(all(re.fullmatch(r"-?\d+", i) for i in items), line)
                self.assertLessEqual(len(items), 16 if release >= 14 else 50, line)
                seen["negative time"] |= any(i.startswith("-") for i in items)
            elif name in ("vulkanInstanceExtensions", "vulkanDeviceExtensions"):
                items = line[len(name) + 1:].split(" ")[1:]
                self.assertTrue(all(HEX.match(i) for i in items), line)
                if release >= 15:
                    self.assertLessEqual(len(items), 100, line)
            elif name == "vulkanEngineNames":
                rest = line[len(name) + 1:]
                self.assertRegex(rest, r"^( [^,]*,)*$")
                seen["engine name with a space"] |= bool(re.search(r" [^ ,]+ [^,]*,", rest))
                seen["empty engine name"] |= " ," in rest
            else:
                value = line[len(name) + 3:]
                self.assertEqual(line[len(name):len(name) + 3], " = ", line)
                if name in FLAGS:
                    self.assertIn(value, ("0", "1"), line)
                elif name in ("vulkanApiVersion", "vulkanDeviceFeaturesEnabled"):
                    self.assertRegex(value, HEX)
                elif name == "driverVersionCode":
                    self.assertRegex(value, r"^\d+$")

    def check_gpu(self, release, props, text, seen):
        blocks = text.split("\n\n")
        self.assertEqual(blocks[-1], "", "every part ends with one empty line")
        blocks = [b.split("\n") for b in blocks[:-1]]
        self.assertEqual(blocks[0], [
            "Stable Game Driver: " + (props.get("ro.gfx.driver.0") or "unsupported"),
            "Pre-release Game Driver: " + (props.get("ro.gfx.driver.1") or "unsupported")])
        blocks = blocks[1:]
        memory = [b for b in blocks if b[0] == "Memory snapshot for GPU 0:"]
        self.assertEqual(len(memory), 1 if release >= 12 else 0)
        if memory:
            self.assertIs(memory[0], blocks[0], "the snapshot comes before the records")
            self.assertRegex(memory[0][1], r"^Global total: \d+$")
            for line in memory[0][2:]:
                self.assertRegex(line, r"^Proc \d+ total: \d+$")
            blocks = blocks[1:]
        work = [b for b in blocks if b[0].startswith("GPU work information")]
        self.assertEqual(len(work), 1 if release >= 13 else 0)
        if work:
            self.assertIs(work[0], blocks[-1], "the GPU work table comes last")
            blocks = blocks[:-1]
        kinds = [b[0].split(" = ")[0] for b in blocks]
        self.assertEqual(kinds, sorted(kinds, key=lambda k: k != "driverPackageName"),
                         "driver records come before app records")
        self.assertIn(["driverPackageName = system"], [b[:1] for b in blocks])
        apps = [b for b in blocks if b[0].startswith("appPackageName = ")]
        self.assertEqual(len(apps) + kinds.count("driverPackageName"), len(blocks))
        self.assertLessEqual(len(apps), 100)
        for b in blocks:
            if b[0].startswith("driverPackageName = "):
                self.assertEqual([line.split(" = ")[0] for line in b], DRIVER_LINES)
            else:
                self.check_app_record(release, b, seen)
        keys = [(b[0], b[1]) for b in apps]
        self.assertEqual(len(set(keys)), len(keys), "one record per package and driver version")
        seen["package with two records"] |= len({k[0] for k in keys}) < len(keys)

    def check_gfxinfo(self, release, text, seen):
        sections = re.split(r"^\*\* Graphics info for pid \d+ \[[^\]]+\] \*\*$", text, flags=re.M)
        self.assertGreater(len(sections), 1)
        pipelines = set()
        for section in sections[1:]:
            lines = section.split("\n")
            found = [i for i, line in enumerate(lines) if re.match("(?i)pipeline=", line)]
            self.assertEqual(len(found), 1, "each section names its pipeline once")
            at = found[0]
            pipelines.add(lines[at])
            if lines[at - 1].startswith("GPU HISTOGRAM:"):
                seen["pipeline after the GPU histogram"] = True
            else:
                self.assertTrue(any(re.match(r"Total (GPU )?memory usage", line)
                                    for line in lines[:at]), "after the caches")
                seen["pipeline after the caches"] = True
        allowed = GFX_PIPELINES | ({"Pipeline=FrameBuilder"} if release < 10 else set())
        self.assertEqual(len(pipelines), 1)
        self.assertLessEqual(pipelines, allowed)
        self.assertRegex(text, r"\d,\d\d", "numbers with a decimal comma")

    def test_each_profile_prints_what_a_phone_of_its_release_prints(self):
        seen = dict.fromkeys(["negative time", "engine name with a space", "empty engine name",
                              "package with two records", "pipeline after the GPU histogram",
                              "pipeline after the caches"], False)
        releases = set()
        for name in profiles.names():
            with self.subTest(profile=name):
                p = profiles.load(name)
                self.assertRegex(p["description"], r"^[^\n]{20,200}$")
                release = release_number(p["props"]["ro.build.version.release"])
                releases.add(release)
                dev = self.device(name)
                out, err = self.tool(dev, "dumpsys", "gpu")
                if release < 10:
                    self.assertEqual((out, err), ("", "Can't find service: gpu\n"))
                else:
                    self.assertEqual(err, "")
                    self.check_gpu(release, p["props"], out, seen)
                out, err = self.tool(dev, "dumpsys", "gfxinfo")
                self.check_gfxinfo(release, out, seen)
        self.assertEqual(releases, set(range(8, 17)))
        self.assertEqual([k for k, v in seen.items() if not v], [], "shown by no profile")

    def test_force_stop_changes_the_records_only_for_an_app_said_to_start_again(self):
        plain = self.device("android14")
        before, _ = self.tool(plain, "dumpsys", "gpu")
        self.tool(plain, "am", "force-stop", "com.example.gles")
        self.assertEqual(self.tool(plain, "dumpsys", "gpu")[0], before)

        # The app's next start rewrites its record of that driver version in place.
        restarted = self.device("android14", on_stop={
            "com.example.gles": gpu_record("com.example.gles", angle=1, release=14)})
        self.tool(restarted, "am", "force-stop", "com.example.gles")
        after, _ = self.tool(restarted, "dumpsys", "gpu")
        old = re.search(r"^appPackageName = com\.example\.gles\n(.+\n)+", before, re.M)
        new = re.search(r"^appPackageName = com\.example\.gles\n(.+\n)+", after, re.M)
        self.assertEqual(after.count("appPackageName = com.example.gles\n"), 1)
        self.assertEqual(new.start(), old.start())
        self.assertIn("\nangleInUse = 0\n", old.group())
        self.assertIn("\nangleInUse = 1\n", new.group())
        self.assertEqual(after[:new.start()] + after[new.end():],
                         before[:old.start()] + before[old.end():])

    def test_default_dump_is_what_its_generator_writes(self):
        with open(os.path.join(profiles.PROFILE_DIR, "default-gpu.txt")) as f:
            self.assertEqual(f.read(), make_default_dump.default_dump(),
                             "run sim/make_default_dump.py")


if __name__ == "__main__":
    unittest.main()
