"""The simulated Android device: its state on disk, built from a device
profile or from dump texts as given, and a runner that starts the real,
unmodified binary against it in a private mount namespace. The dump texts
themselves are made in dumps.py."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dumps  # noqa: E402
from dumps import gfxinfo_text, gpu_record  # noqa: E402,F401  (callers build dumps with them)

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
PROFILE_DIR = os.path.join(SIM_DIR, "profiles")
TOOLS = ("getprop", "setprop", "settings", "am", "monkey", "dumpsys", "pm")
GAME_LIST = "/data/local/tmp/gamelist.txt"
REPORT_LOG = "/sdcard/tapu_vqr.log"


def load_profile(name):
    with open(os.path.join(PROFILE_DIR, name + ".json")) as f:
        return json.load(f)


def profile_names():
    """The bundled profiles, android9 before android10."""
    names = [f[:-5] for f in os.listdir(PROFILE_DIR) if f.endswith(".json")]
    return sorted(names, key=lambda n: [int(w) if w.isdigit() else w
                                        for w in re.split(r"(\d+)", n)])


def find_profile(name):
    """The bundled profile of that name, whatever its case, or None."""
    for known in profile_names():
        if known.lower() == name.lower():
            return known
    return None


def profile_gamelist(p):
    """The game list a profile comes with, as the file's text."""
    if "gamelist_file" in p:
        with open(os.path.join(PROFILE_DIR, p["gamelist_file"])) as f:
            return f.read()
    return "".join(g + "\n" for g in p.get("games", []))


def _app(entry):
    return dumps.App(entry["pkg"], angle=entry.get("angle", 0), vulkan=entry.get("vulkan", 0),
                     driver_version=entry.get("driver_version", 0),
                     engines=entry.get("engines", []), loads=entry.get("loads", 1))


def profile_dumps(p):
    """The gpu and gfxinfo texts a profile's device prints (gpu None where
    the release has no GPU statistics service)."""
    release = p["release"]
    props = p.get("props", {})
    ui = p.get("ui_renderer", "opengl")
    if "gpu_file" in p:
        with open(os.path.join(PROFILE_DIR, p["gpu_file"])) as f:
            gpu = f.read()
    else:
        gpu = dumps.gpu_dump(release, [_app(a) for a in p.get("apps", [])],
                             driver0=props.get("ro.gfx.driver.0", ""),
                             driver1=props.get("ro.gfx.driver.1", ""),
                             drivers=[tuple(d) if isinstance(d, list) else d
                                      for d in p.get("drivers", ["system"])],
                             ui_vulkan=ui == "vulkan")
    return gpu, dumps.gfxinfo_dump(release, dumps.PIPELINES[ui])


def profile_surfaceflinger(p, props):
    """What the compositor of a profile's device prints: the engine it took
    at boot from debug.renderengine.backend as props hold it then, or the
    profile's compositor_default. sf_ganesh: a later 15 build's header."""
    release = p["release"]
    backend = props.get("debug.renderengine.backend", "")
    engine = dumps.engine_at_boot(release, backend, p.get("compositor_default"))
    return dumps.surfaceflinger_dump(
        release, engine, egl=props.get("ro.hardware.egl", "mali"), ganesh=p.get("sf_ganesh"),
        graphite=props.get("debug.renderengine.graphite") == "true")


class Device:
    """A simulated device kept in a directory: properties, global settings,
    the gpu and gfxinfo dumps, and the log of every tool call."""

    def __init__(self, root, props=None, gpu="", gfxinfo=None, settings=None,
                 on_stop=None, setprop_fails=False, settings_refused=(), delay_ms=None,
                 launch=None, locked=False,
                 surfaceflinger=None, packages=None):
        """gpu and gfxinfo: exactly what `dumpsys gpu` and `dumpsys gfxinfo`
        print (gpu None: no GPU statistics service, as on Android 9).
        surfaceflinger: what `dumpsys SurfaceFlinger` prints, fixed when the
        compositor started, so a later setprop does not change it.
        packages: installed package -> its words: "user" (the user installed
        it, else it came with the system), "game" (its category is game).
        on_stop: package -> the record the app writes when it starts again
        right after its force-stop; without one, a stop changes nothing in
        the statistics, as on a phone.
        launch: package -> what it does when started (monkey, am start):
        "angle" (ANGLE loads where chosen), "native" (ANGLE falls back to
        the native driver) or "none" (no launcher activity); an app without
        one does not start. An app started so that is not among the packages
        is installed as the user's. locked: the phone is locked, a start loads
        nothing."""
        self.root = root
        self.state = os.path.join(root, "state")
        for sub in ("props", "settings/global", "on_stop", "delay_ms", "packages"):
            os.makedirs(os.path.join(self.state, sub), exist_ok=True)
        for name, value in (props or {}).items():
            self._write("props/" + name, value)
        for key, value in (settings or {}).items():
            self._write("settings/global/" + key, value)
        if gpu is not None:
            self._write("gpu.txt", gpu)
        if surfaceflinger is not None:
            self._write("surfaceflinger.txt", surfaceflinger)
        for pkg, words in (packages or {}).items():
            self._write("packages/" + pkg, "".join(w + "\n" for w in words.split()))
        self._write("gfxinfo.txt", gfxinfo if gfxinfo is not None else gfxinfo_text(None))
        for pkg, record in (on_stop or {}).items():
            self._write("on_stop/" + pkg.encode().hex(), record)
        os.makedirs(os.path.join(self.state, "launch"), exist_ok=True)
        for pkg, how in (launch or {}).items():
            self._write("launch/" + pkg.encode().hex(), how)
            # What can be started is installed: pm and dumpsys game know it too.
            if pkg not in (packages or {}) and "/" not in pkg and pkg not in (".", ".."):
                self._write("packages/" + pkg, "user\n")
        if locked:
            self._write("locked", "")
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
        """A device from profiles/NAME.json: its release, props, settings,
        UI renderer ("vulkan", "opengl" or "framebuilder"), the apps started
        since the statistics were last collected (oldest first) or a
        gpu_file, and, only where a scenario needs a game that does take
        ANGLE at the re-check, on_stop: the apps that start again right
        after their force-stop, with what they then do. packages: the
        installed apps (see Device); compositor_default: the render engine
        the compositor runs when debug.renderengine.backend did not choose
        one at boot."""
        p = load_profile(name)
        gpu, gfxinfo = profile_dumps(p)
        on_stop = {pkg: dumps.app_record(p["release"], _app(dict(r, pkg=pkg)),
                                         p.get("ui_renderer") == "vulkan")
                   for pkg, r in p.get("on_stop", {}).items()}
        args = dict(props=p.get("props", {}), gpu=gpu, on_stop=on_stop, gfxinfo=gfxinfo,
                    settings=p.get("settings", {}), packages=p.get("packages", {}))
        args.update(launch=p.get("launch", {}), locked=p.get("locked", False))
        args.update(overrides)
        if "surfaceflinger" not in args:
            args["surfaceflinger"] = profile_surfaceflinger(p, args["props"])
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
full)
    # A storage with no byte left: files can be made, nothing written to them.
    mount -t tmpfs -o size=16k tmpfs /sdcard
    head -c 1048576 /dev/zero >/sdcard/.fill 2>/dev/null || true
    ;;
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
if [ "$VQR_SDCARD" = full ]; then
    # The storage lives only in this namespace: bring the log out after the run.
    if [ -n "$VQR_ARGV0" ]; then (exec -a "$VQR_ARGV0" "$@"); else "$@"; fi
    status=$?
    if [ -e /sdcard/tapu_vqr.log ]; then cp /sdcard/tapu_vqr.log "$VQR_SD/"; fi
    exit $status
fi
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
        sdcard="rw", log_before=None, log_link=None, log_fifo=False, emulator=None,
        path_tools=True, cwd=None, timeout=600, valgrind=False, wrapper=None, extra_env=None,
        userland=None, merged=False, while_running=None):
    """Start the binary once on the device. gamelist: text or bytes written to
    the game list path, or None for no file, or "DIR", "FIFO" or "DEVICE" (a
    character device like /dev/null) made there, or ("LINK", target) for a
    symbolic link there.
    sdcard: "rw", "ro", "missing", or "full" (writable, but no space left).
    log_fifo: a named pipe at the report log's path, with no reader.
    while_running: called with the started process, in its own session, while
    the run goes on (to signal it, say).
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
        list_path = os.path.join(data, "gamelist.txt")
        if gamelist == "DIR":
            os.makedirs(list_path)
        elif gamelist == "FIFO":
            os.mkfifo(list_path)
        elif gamelist == "DEVICE":
            os.mknod(list_path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        elif isinstance(gamelist, tuple) and gamelist[0] == "LINK":
            os.symlink(gamelist[1], list_path)
        elif gamelist is not None:
            with open(list_path, "wb") as f:
                f.write(gamelist.encode() if isinstance(gamelist, str) else gamelist)
        if log_before is not None:
            with open(os.path.join(sd, "tapu_vqr.log"), "w") as f:
                f.write(log_before)
        if log_link is not None:
            os.symlink(log_link, os.path.join(sd, "tapu_vqr.log"))
        if log_fifo:
            os.mkfifo(os.path.join(sd, "tapu_vqr.log"))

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
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                                cwd=cwd or work, start_new_session=while_running is not None)
        helper = None
        if while_running:
            helper = threading.Thread(target=while_running, args=(proc,), daemon=True)
            helper.start()
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        finally:
            if helper:
                helper.join()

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
            stdout=out.decode("utf-8", "surrogateescape"),
            stderr=(err or b"").decode("utf-8", "surrogateescape"),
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
