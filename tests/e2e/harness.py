"""Shared setup of the end-to-end suites: which binaries to run, the
simulated device, and the report log's expected text."""

import errno
import json
import os
import re
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
from sim import profile as profiles, runner, simdevice  # noqa: F401
from sim.gpu_stats import gpu_record  # noqa: F401
from sim.render_dumps import gfxinfo_text  # noqa: F401
from sim.simdevice import Device, Phone  # noqa: F401

DEVSIM = os.environ.get("VQR_DEVSIM", "")
# The binaries under test, separated by colons: the host build and, when they
# were built, the ARM ones that run under qemu-user.
BINARIES = [b for b in os.environ.get("VQR_BINARIES", "").split(":") if b]
# When set, every run's observable outcome is appended here, so that the runs
# of different builds can be compared scenario by scenario.
RECORD = os.environ.get("VQR_RECORD", "")
# Runs every start of the binary under valgrind memcheck and checks its report.
VALGRIND = os.environ.get("VQR_VALGRIND") == "1"
# A prepared Android userland (sim/android.py) to run Android builds in.
USERLAND = os.environ.get("VQR_USERLAND", "")
# "light": only the scenarios marked light run, where every command costs
# seconds (an Android userland whose shell starts slowly under emulation).
# "light:SHARE": the same, for one of the builds that share that userland's
# light subset: a scenario marked for another share is left to its build.
SUBSET, _, SHARE = os.environ.get("VQR_SUBSET", "").partition(":")
# The builds that split that subset, named as CMakeLists.txt names the
# Android builds. A share outside them would be run by no build at all.
SHARES = ("velquor64", "velquor32")
if SHARE and SHARE not in SHARES:
    raise ValueError("VQR_SUBSET=%s:%s names no build that shares the light subset; name one "
                     "of %s, or add the renamed build to harness.SHARES"
                     % (SUBSET, SHARE, ", ".join(SHARES)))
# How many times this process has started the tool, for the suite runner.
tool_runs = 0
FD_SUMMARY = re.compile(r"FILE DESCRIPTORS: (\d+) open \((\d+) std\) at exit")

DATE_LINE = re.compile(r"^ Date               : [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}$")
SUMMARY = "[+] VQR applied for Android %d. Log: /sdcard/tapu_vqr.log\n"
NO_DRIVER_NOTICE = ("[!] Device ini TIDAK punya Updatable Game Driver (ro.gfx.driver.0/1 kosong).\n"
                    "    Game Driver opt-in DI-SKIP total -- ANGLE tetap dicoba independen.\n")
ANGLE_NOTICE = ("[i] Device ini sudah pakai ANGLE sebagai driver sistem default -- per-app "
                "selection tidak relevan.\n")
RULE = "-------------------------------------------"


def report(version, games, angle, vulkan, egl, render):
    return "\n".join([
        RULE, "        Velquor (VQR) Report", RULE, " Date               : <date>",
        " Android Version    : %d" % version,
        " Total Games        : %d" % games,
        " Angle Drv (GLES)   : %d app(s)" % angle,
        " Game Drv (Vlkn)    : %d app(s)" % vulkan,
        " Native GLES Driver : %s" % egl,
        " Render Engine      : %s" % render, RULE, ""])


def mask_date(log):
    """The log with its date line checked against its format and masked."""
    if log is None:
        return None
    lines = log.split("\n")
    for i, line in enumerate(lines):
        if line.startswith(" Date "):
            if not DATE_LINE.match(line):
                raise AssertionError("bad date line: %r" % line)
            lines[i] = " Date               : <date>"
    return "\n".join(lines)


def props(version="13", driver0="com.example.gamedriver", driver1=None, egl="mali", **more):
    p = {"ro.build.version.release": version, "ro.hardware.egl": egl}
    if driver0:
        p["ro.gfx.driver.0"] = driver0
    if driver1:
        p["ro.gfx.driver.1"] = driver1
    if egl is None:
        del p["ro.hardware.egl"]
    p.update(more)
    return p


VULKAN = gfxinfo_text("Pipeline=Skia (Vulkan)")
OPENGL = gfxinfo_text("Pipeline=Skia (OpenGL)")
PKGS = "angle_gl_driver_selection_pkgs"
VALUES = "angle_gl_driver_selection_values"
OPT_IN_13 = "updatable_driver_production_opt_in_apps"
OPT_OUT_13 = "updatable_driver_production_opt_out_apps"
OPT_IN_11 = "game_driver_opt_in_apps"
OPT_OUT_11 = "game_driver_opt_out_apps"

PROBE_CALLS = [["getprop", "ro.build.version.release"], ["getprop", "ro.gfx.driver.0"],
               ["getprop", "ro.gfx.driver.1"], ["getprop", "ro.hardware.egl"]]


# The lines of an app record as a phone of each release prints them, in
# their order; 12 and 12L print those of 11, 16 those of 15. Written out
# here, apart from the simulated device's own table, so that the two are
# checked against each other.
_LOADING = ["glDriverLoadingTime", "angleDriverLoadingTime", "vkDriverLoadingTime"]
_FLAGS_11 = ["appPackageName", "driverVersionCode", "cpuVulkanInUse", "falsePrerotation",
             "gles1InUse"]
_VULKAN_14 = ["createdGlesContext", "createdVulkanDevice", "createdVulkanSwapchain",
              "vulkanApiVersion", "vulkanDeviceFeaturesEnabled"]
_EXTENSIONS = ["vulkanInstanceExtensions", "vulkanDeviceExtensions"]
RECORD_LINES = {
    10: ["appPackageName", "driverVersionCode", "cpuVulkanInUse"] + _LOADING,
    11: _FLAGS_11 + _LOADING,
    13: _FLAGS_11 + ["angleInUse"] + _LOADING,
    14: _FLAGS_11 + ["angleInUse"] + _VULKAN_14 + _LOADING + _EXTENSIONS,
    15: _FLAGS_11 + ["angleInUse"] + _VULKAN_14 + _LOADING + _EXTENSIONS + ["vulkanEngineNames"],
}
RECORD_LINES[12] = RECORD_LINES[11]
RECORD_LINES[16] = RECORD_LINES[15]
CODE_NAMES = {"UpsideDownCake": 14, "VanillaIceCream": 15, "Baklava": 16}


def release_number(version):
    """The major release a ro.build.version.release value names, or None."""
    m = re.match(r"\d+", version or "")
    return int(m.group()) if m else CODE_NAMES.get(version)


def record_line_names(dump):
    """The line names of each app record in a dump text, record by record."""
    out = []
    for line in dump.split("\n"):
        if line.startswith("appPackageName = "):
            out.append([])
        if out and line:
            out[-1].append(re.split(r" = |:", line, 1)[0])
    return out


def inconsistent_lines(version, gpu):
    """Record lines a device of that release would never print."""
    release = release_number(version)
    if release is None or gpu is None:
        return []
    text = gpu.decode("latin-1") if isinstance(gpu, bytes) else gpu
    known = set(RECORD_LINES[16])
    allowed = set(RECORD_LINES.get(min(release, 16), []))
    return sorted({name for names in record_line_names(text) for name in names
                   if name in known and name not in allowed})


def light(test):
    """Marks a scenario that is cheap in commands and still reaches a stage
    the light subset must cover."""
    test.light = True
    return test


def light_share(share):
    """Marks a light scenario that costs many commands and that one build of
    the userland runs for both: the share of the build named share."""
    if share not in SHARES:
        raise ValueError("light_share(%r): no build of that name shares the light subset; "
                         "name one of %s" % (share, ", ".join(SHARES)))

    def mark(test):
        test.light = True
        test.light_share = share
        return test
    return mark


def slow_first_call(dev, tool, ms, then=None):
    """Makes the first call of tool on dev take ms milliseconds longer, and
    no other call; returns the helper to pass as run_tool's while_running.
    The delay goes through a named pipe that the simulated tool opens right
    after it logs the call, so the helper knows that call has begun: it then
    removes the pipe and calls then(proc), if given, while the call waits for
    its delay; the call reads none until then has returned, however late this
    process runs. then may end the call (a signal), leaving no reader."""
    path = os.path.join(dev.state, "delay_ms", tool)
    os.mkfifo(path)

    def helper(proc):
        while proc.poll() is None:
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
                time.sleep(0.01)
                continue
            os.unlink(path)
            try:
                if then:
                    then(proc)
                os.write(fd, str(ms).encode())
            except BrokenPipeError:
                pass
            finally:
                os.close(fd)
            return

    return helper


def not_in_userlands(test):
    """Marks a scenario with nothing a phone's userland could change (the
    tool's own reading of its input, say): the host and Linux builds run it,
    the Android userlands, where every command costs far more, leave it out."""
    test.not_in_userlands = True
    return test


class DeviceTest(unittest.TestCase):
    """Each test gets a fresh folder; run() starts the binary under test."""

    binary = BINARIES[0] if BINARIES else ""

    def setUp(self):
        if not self.binary or not DEVSIM:
            self.skipTest("VQR_BINARIES and VQR_DEVSIM name the binaries under test")
        method = getattr(self, self._testMethodName)
        if SUBSET == "light" and not getattr(method, "light", False):
            self.left_out("not in the light subset")
        if USERLAND and getattr(method, "not_in_userlands", False):
            self.left_out("nothing in it depends on the userland")
        # Last, so that a scenario left to another build is one that build runs.
        share = getattr(method, "light_share", SHARE)
        if SUBSET == "light" and SHARE and share != SHARE:
            self.left_out("the other build in this userland runs it", share)
        self._tmp = tempfile.TemporaryDirectory(prefix="vqr_e2e_")
        self.root = self._tmp.name
        self._n = 0

    def tearDown(self):
        self._tmp.cleanup()

    def left_out(self, why, share=None):
        # The run record says which scenarios were left out on purpose, so
        # that the comparison of the builds can tell them from lost ones, and
        # which were left to another build's share, which must run them.
        if RECORD:
            entry = {"left_out": self.id()}
            if share:
                entry["share"] = share
            with open(RECORD, "a") as f:
                f.write(json.dumps(entry) + "\n")
        self.skipTest(why)

    def check_valgrind(self, r):
        self.assertNotEqual(r.status, 99, "\n".join(r.valgrind_logs))
        # With one log per process, the children between fork and exec leave
        # logs too; only the tool's own process reports its descriptors.
        finals = [log for log in r.valgrind_logs if FD_SUMMARY.search(log)]
        self.assertEqual(len(finals), 1, "\n".join(r.valgrind_logs))
        open_fds = re.findall(r"Open (?:file descriptor|AF_\w+ socket) (\d+): ?(.*)", finals[0])
        extra = [(fd, what) for fd, what in open_fds
                 if int(fd) > 2 and not re.search(r"/vg\.\d+\.log$", what)]
        self.assertEqual(extra, [], "only the standard three are open at exit:\n" + finals[0])
        for log in r.valgrind_logs:
            # --quiet leaves only what is wrong, and the descriptor summary.
            problems = [line for line in log.splitlines()
                        if line.startswith("==") and line.split("==", 2)[-1].strip()
                        and not re.search(r"FILE DESCRIPTORS|Open file descriptor|"
                                          r"<inherited from parent>", line)]
            self.assertEqual(problems, [], log)

    def device(self, **kw):
        # A scenario's device prints the records of its own release, or its
        # outcome says nothing about a phone.
        version = (kw.get("props") or {}).get("ro.build.version.release")
        self.assertEqual(inconsistent_lines(version, kw.get("gpu")), [],
                         "records this device's release does not print")
        self._n += 1
        root = os.path.join(self.root, "dev%d" % self._n)
        os.makedirs(root)
        return Device(root, Phone(**kw))

    def profile(self, name, **kw):
        self._n += 1
        root = os.path.join(self.root, "dev%d" % self._n)
        os.makedirs(root)
        return Device.from_profile(root, name, **kw)

    def run_tool(self, dev, gamelist, **kw):
        global tool_runs
        tool_runs += 1
        if USERLAND:
            r = runner.run(self.binary, dev, DEVSIM, gamelist=gamelist, userland=USERLAND,
                              **kw)
        else:
            r = runner.run(self.binary, dev, DEVSIM, gamelist=gamelist,
                              emulator=runner.emulator_for(self.binary), valgrind=VALGRIND,
                              **kw)
        if VALGRIND:
            self.check_valgrind(r)
        for call in r.calls:
            self.assertEqual(call[0], -20, "the tool's children run at its raised priority")
        r.commands = [c[1:] for c in r.calls]
        r.log_masked = mask_date(r.log)
        if RECORD and not VALGRIND:
            self._runs = getattr(self, "_runs", 0) + 1
            seen = {"status": r.status, "stdout": r.stdout, "stderr": r.stderr,
                    "calls": r.calls, "settings": r.settings, "props": r.props,
                    "log": r.log_masked, "data": r.data_files, "sdcard": r.sdcard_files}
            with open(RECORD, "a") as f:
                f.write(json.dumps({"run": "%s#%d" % (self.id(), self._runs), "seen": seen}) + "\n")
        return r
