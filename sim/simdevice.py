"""The simulated Android device: its state on disk, the records its GPU
statistics service prints, and a runner that starts the real, unmodified
binary against it in a private mount namespace."""

import json
import os
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
PROFILE_DIR = os.path.join(SIM_DIR, "profiles")
TOOLS = ("getprop", "setprop", "settings", "am", "dumpsys")
GAME_LIST = "/data/local/tmp/gamelist.txt"
REPORT_LOG = "/sdcard/tapu_vqr.log"

DRIVER_RECORD = """driverPackageName = {pkg}
driverVersionName = 0.0.514
driverVersionCode = 514
driverBuildTime = 1700000000
glLoadingCount = 42
glLoadingFailureCount = 0
vkLoadingCount = 17
vkLoadingFailureCount = 0
vulkanVersion = 0x403000
cpuVulkanVersion = 0x0
glesVersion = 196610
angleLoadingCount = 3
angleLoadingFailureCount = 0
glDriverLoadingTime: 32 29 30
vkDriverLoadingTime: 51 48
angleDriverLoadingTime: 60

"""


def gpu_record(pkg, angle=0, swapchain=0, release=14, driver_version=0,
               extensions=8, engine="Unity,"):
    """One app record as the GPU statistics service of that release prints it.
    Releases before 13 lack the flags the tool reads, one by one."""
    lines = ["appPackageName = " + pkg, "driverVersionCode = %d" % driver_version]
    if release >= 11:
        lines += ["cpuVulkanInUse = 0", "falsePrerotation = 0"]
    if release >= 12:
        lines += ["gles1InUse = 0"]
    if release >= 13:
        vk = 1 if swapchain else 0
        lines += [
            "angleInUse = %d" % angle,
            "createdGlesContext = %d" % (0 if vk else 1),
            "createdVulkanDevice = %d" % vk,
            "createdVulkanSwapchain = %d" % swapchain,
            "vulkanApiVersion = 0x%x" % (0x403000 if vk else 0),
            "vulkanDeviceFeaturesEnabled = 0x%x" % (0x7fff if vk else 0),
        ]
    lines += [
        "glDriverLoadingTime: 32 29 30",
        "angleDriverLoadingTime:" + (" 61" if angle else ""),
        "vkDriverLoadingTime:" + (" 48" if swapchain else ""),
    ]
    if release >= 13:
        words = " ".join("0x%08x" % (0x3b9b2bd8 + 97 * i) for i in range(extensions if swapchain else 2))
        lines += [
            "vulkanInstanceExtensions: 0x1 0x2",
            "vulkanDeviceExtensions: " + words,
            "vulkanEngineNames: " + engine,
        ]
    return "\n".join(lines) + "\n\n"


def gfxinfo_text(pipeline):
    """A gfxinfo dump with two process sections; pipeline None leaves the
    line out, as on releases that name no pipeline."""
    out = []
    for proc in ("com.android.systemui", "com.android.launcher3"):
        out.append("\n** Graphics info for pid 1234 [%s] **\n\n" % proc)
        out.append("Stats since: 123456789ns\nTotal frames rendered: 400\n")
        if pipeline is not None:
            out.append(pipeline + "\n")
        out.append("Caches:\nCurrent memory usage / total memory usage (bytes):\n")
    return "".join(out)


def load_profile(name):
    with open(os.path.join(PROFILE_DIR, name + ".json")) as f:
        return json.load(f)


class Device:
    """A simulated device kept in a directory: properties, global settings,
    the gpu and gfxinfo dumps, and the log of every tool call."""

    def __init__(self, root, props=None, gpu="", gfxinfo=None, settings=None,
                 on_stop=None, setprop_fails=False, settings_refused=(), delay_ms=None):
        self.root = root
        self.state = os.path.join(root, "state")
        for sub in ("props", "settings/global", "on_stop", "delay_ms"):
            os.makedirs(os.path.join(self.state, sub), exist_ok=True)
        for name, value in (props or {}).items():
            self._write("props/" + name, value)
        for key, value in (settings or {}).items():
            self._write("settings/global/" + key, value)
        self._write("gpu.txt", gpu)
        self._write("gfxinfo.txt", gfxinfo if gfxinfo is not None else gfxinfo_text(None))
        for pkg, record in (on_stop or {}).items():
            self._write("on_stop/" + pkg.encode().hex(), record)
        if setprop_fails:
            self._write("setprop_fails", "")
        if settings_refused:
            # "*" refuses every key, as for a caller without the right.
            self._write("settings_refused", "".join(k + "\n" for k in settings_refused))
        for tool, ms in (delay_ms or {}).items():
            self._write("delay_ms/" + tool, str(ms))
        self._write("calls", "")

    @classmethod
    def from_profile(cls, root, name, **overrides):
        p = load_profile(name)
        release = p.get("gpu_release", 14)
        gpu = ""
        for pkg in p.get("drivers", []):
            gpu += DRIVER_RECORD.format(pkg=pkg)
        if "gpu_file" in p:
            with open(os.path.join(PROFILE_DIR, p["gpu_file"])) as f:
                gpu += f.read()
        for rec in p.get("records", []):
            gpu += gpu_record(rec["pkg"], rec.get("angle", 0), rec.get("swapchain", 0), release)
        on_stop = {pkg: gpu_record(pkg, r.get("angle", 0), r.get("swapchain", 0), release,
                                   driver_version=514)
                   for pkg, r in p.get("on_stop", {}).items()}
        args = dict(props=p.get("props", {}), gpu=gpu, on_stop=on_stop,
                    gfxinfo=gfxinfo_text(p.get("pipeline")), settings=p.get("settings", {}))
        args.update(overrides)
        return cls(root, **args)

    @classmethod
    def open(cls, root):
        """A device that another process has already laid out in root."""
        dev = cls.__new__(cls)
        dev.root = root
        dev.state = os.path.join(root, "state")
        return dev

    def _write(self, rel, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(os.path.join(self.state, rel), mode) as f:
            f.write(data)

    def _read_dir(self, rel):
        d = os.path.join(self.state, rel)
        out = {}
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as f:
                out[name] = f.read().decode("utf-8", "surrogateescape")
        return out

    def props(self):
        return self._read_dir("props")

    def settings(self):
        return self._read_dir("settings/global")

    def calls(self):
        """Each call as [nice, tool, arg1, ...], arguments exactly as received."""
        with open(os.path.join(self.state, "calls"), "rb") as f:
            fields = f.read().split(b"\0")
        out = []
        i = 0
        while i + 1 < len(fields):
            argc = int(fields[i])
            rec = [x.decode("utf-8", "surrogateescape") for x in fields[i + 1:i + 2 + argc]]
            rec[0] = int(rec[0])
            out.append(rec)
            i += 2 + argc
        return out

    def set_gpu(self, text):
        self._write("gpu.txt", text)

    def tool_dir(self, devsim):
        """A folder of the stand-ins, each a link to the one simulator program."""
        d = os.path.join(self.root, "bin")
        os.makedirs(d, exist_ok=True)
        for tool in TOOLS:
            link = os.path.join(d, tool)
            if not os.path.lexists(link):
                os.symlink(os.path.abspath(devsim), link)
        return d


@dataclass
class Result:
    status: int
    stdout: str
    stderr: str
    log: object  # the report log's text, or None when there is none
    calls: list = field(default_factory=list)
    settings: dict = field(default_factory=dict)
    props: dict = field(default_factory=dict)
    data_files: list = field(default_factory=list)
    sdcard_files: list = field(default_factory=list)
    valgrind_logs: list = field(default_factory=list)


# Runs in the new mount namespace: the test's own folders take the place of
# the device paths, so the machine's real ones are never read or written.
NAMESPACE_SCRIPT = r'''
set -e
mount --bind "$VQR_DATA" /data/local/tmp
case "$VQR_SDCARD" in
rw) mount --bind "$VQR_SD" /sdcard ;;
ro) mount --bind "$VQR_SD" /sdcard; mount -o remount,bind,ro /sdcard ;;
missing) mkdir "$VQR_SD.gone"; mount --bind "$VQR_SD.gone" /sdcard; rmdir "$VQR_SD.gone" ;;
esac
# An Android userland takes the place of /system (and, from Android 10, of
# /apex and /linkerconfig), so that popen's /system/bin/sh is Android's own.
if [ -n "$VQR_USERLAND" ]; then
    for d in system apex linkerconfig; do
        if [ -d "$VQR_USERLAND/$d" ]; then mount --bind "$VQR_USERLAND/$d" "/$d"; fi
    done
fi
set +e
if [ -n "$VQR_PRELOAD" ]; then export LD_PRELOAD="$VQR_PRELOAD"; fi
if [ -n "$VQR_ARGV0" ]; then exec -a "$VQR_ARGV0" "$@"; fi
exec "$@"
'''


def ensure_mountpoints(userland=None):
    dirs = ["/data/local/tmp", "/sdcard"]
    if userland:
        dirs += ["/" + d for d in ("system", "apex", "linkerconfig")
                 if os.path.isdir(os.path.join(userland, d))]
    for d in dirs:
        if not os.path.isdir(d):
            os.makedirs(d, exist_ok=True)


VALGRIND = ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=all",
            "--errors-for-leak-kinds=all", "--track-fds=yes", "--error-exitcode=99"]


def run(binary, device, devsim, gamelist=None, args=("--execute",), argv0="velquor",
        sdcard="rw", log_before=None, log_link=None, emulator=None, path_tools=True,
        cwd=None, timeout=600, valgrind=False, wrapper=None, extra_env=None, userland=None,
        merged=False):
    """Start the binary once on the device. gamelist: text or bytes written to
    the game list path, or None for no file, or "DIR" for a directory there.
    emulator: (command prefix, argv0 option) for a foreign-architecture binary.
    valgrind: run the binary under memcheck, its logs in the result.
    wrapper: another command (a valgrind tool) that starts the binary.
    userland: a prepared Android userland (sim/android.py) to run an Android
    build in, under qemu-user, with the environment of a phone's shell."""
    ensure_mountpoints(userland)
    work = tempfile.mkdtemp(prefix="vqr_run_", dir=device.root)
    data = os.path.join(work, "data")
    sd = os.path.join(work, "sdcard")
    os.makedirs(data)
    os.makedirs(sd)
    if valgrind:
        wrapper = VALGRIND + ["--log-file=" + os.path.join(work, "vg.%p.log")]
    try:
        if gamelist == "DIR":
            os.makedirs(os.path.join(data, "gamelist.txt"))
        elif gamelist is not None:
            with open(os.path.join(data, "gamelist.txt"), "wb") as f:
                f.write(gamelist.encode() if isinstance(gamelist, str) else gamelist)
        if log_before is not None:
            with open(os.path.join(sd, "tapu_vqr.log"), "w") as f:
                f.write(log_before)
        if log_link is not None:
            os.symlink(log_link, os.path.join(sd, "tapu_vqr.log"))

        tools = device.tool_dir(devsim) + ":" if path_tools else ""
        path = tools + "/usr/bin:/bin"
        if wrapper:
            # valgrind finds the program on PATH and hands it the name it was
            # given as argv[0], so the binary is reached through a link of
            # that name.
            link_dir = os.path.join(work, "prog")
            os.makedirs(link_dir)
            os.symlink(os.path.abspath(binary), os.path.join(link_dir, argv0))
            path = link_dir + ":" + path
        env = {
            "PATH": path,
            "VQR_SIM_DIR": device.state,
            "VQR_DATA": data,
            "VQR_SD": sd,
            "VQR_SDCARD": sdcard,
            "LANG": "C",
            "TZ": "UTC",
        }
        env.update(extra_env or {})
        cmd = ["unshare", "-m", "--propagation", "private", "bash", "-c",
               NAMESPACE_SCRIPT, "vqr-ns"]
        if userland:
            # A phone's shell environment, nothing of the host's; the stand-ins
            # come first on PATH, Android's sh, grep and head behind them.
            android_path = tools + "/system/bin:/system/xbin"
            qemu = shutil.which("qemu-aarch64" if elf_class(binary) == 2 else "qemu-arm")
            cmd += ["env", "-i", "PATH=" + android_path, "VQR_SIM_DIR=" + device.state,
                    "ANDROID_ROOT=/system", "ANDROID_DATA=/data", "EXTERNAL_STORAGE=/sdcard",
                    "TMPDIR=/data/local/tmp", "HOME=/", "QEMU_LD_PREFIX=" + userland]
            cmd += [k + "=" + v for k, v in (extra_env or {}).items()]
            cmd += [qemu, "-0", argv0, os.path.abspath(binary)] + list(args)
            env["VQR_USERLAND"] = userland
            env["VQR_ARGV0"] = ""
        elif wrapper:
            cmd += wrapper + [argv0] + list(args)
            env["VQR_ARGV0"] = ""
        elif emulator:
            prefix, argv0_opt = emulator
            cmd += list(prefix) + [argv0_opt, argv0, os.path.abspath(binary)] + list(args)
            env["VQR_ARGV0"] = ""
        else:
            cmd = ["unshare", "-m", "--propagation", "private", "bash", "-c",
                   NAMESPACE_SCRIPT, "vqr-ns", os.path.abspath(binary)] + list(args)
            env["VQR_ARGV0"] = argv0
        # merged: standard error goes where standard output goes, one pipe,
        # as adb shell and a terminal show them.
        proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                              timeout=timeout, cwd=cwd or work)

        valgrind_logs = []
        for name in sorted(os.listdir(work)):
            if name.startswith("vg."):
                with open(os.path.join(work, name)) as f:
                    valgrind_logs.append(f.read())
        log_path = os.path.join(sd, "tapu_vqr.log")
        log = None
        if os.path.isfile(log_path) and not os.path.islink(log_path):
            with open(log_path, "rb") as f:
                log = f.read().decode("utf-8", "surrogateescape")
        return Result(
            status=proc.returncode,
            stdout=proc.stdout.decode("utf-8", "surrogateescape"),
            stderr=(proc.stderr or b"").decode("utf-8", "surrogateescape"),
            log=log,
            calls=device.calls(),
            settings=device.settings(),
            props=device.props(),
            data_files=sorted(os.listdir(data)),
            sdcard_files=sorted(os.listdir(sd)),
            valgrind_logs=valgrind_logs,
        )
    finally:
        shutil.rmtree(work, ignore_errors=True)


def elf_class(binary):
    """2 for a 64-bit ELF file, 1 for a 32-bit one."""
    with open(binary, "rb") as f:
        return f.read(5)[4]


def emulator_for(binary):
    """How to start a binary of another architecture under qemu-user, from
    its ELF header; None for one the machine runs itself."""
    with open(binary, "rb") as f:
        head = f.read(20)
    machine = int.from_bytes(head[18:20], "little")
    if machine == 183:
        return (["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"], "-0")
    if machine == 40:
        return (["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"], "-0")
    return None
