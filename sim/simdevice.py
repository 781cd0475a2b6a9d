"""The simulated Android device: its state on disk (read by the stand-in
tools of devsim), built from a device profile or from dump texts as given,
and what stands at its game list's path. sim/runner.py starts the real,
unmodified binary against it; the dump texts are made in
sim/gpu_stats.py and sim/render_dumps.py."""

import os
import socket
import stat
from typing import NamedTuple, Optional, Union

from facts import paths, releases
from sim import links


# id and su stand in for the host's own too, which would answer for the
# host's user (root, where the tests run) rather than the phone's.
TOOLS = ("getprop", "setprop", "settings", "am", "monkey", "dumpsys", "pm", "id", "su", "pidof",
         "stop", "start")
# The services init runs that a restart of the compositor goes through.
SERVICES = ("init.svc.surfaceflinger", "init.svc.zygote")
GAME_LIST, REPORT_LOG = paths.GAME_LIST, paths.REPORT_LOG
# What can stand at the game list's path besides a file (its bytes) or
# nothing (None): the words the deploy script's rules name them with, a link
# as ("link", target).
SPECIAL_FORMS = ("folder", "pipe", "device", "socket")


def make_at(path, form):
    """Puts the game list form at path: bytes or text as a file, a word of
    SPECIAL_FORMS, ("link", target), or None for nothing."""
    if form is None:
        return
    if form == "folder":
        os.makedirs(path)
    elif form == "pipe":
        os.mkfifo(path)
    elif form == "device":
        # A character device as /dev/null is.
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    elif form == "socket":
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(path)
    elif isinstance(form, (tuple, list)) and form[0] == "link":
        os.symlink(form[1], path)
    else:
        with open(path, "wb") as f:
            f.write(form.encode() if isinstance(form, str) else form)


def form_at(path):
    """What stands at path, as make_at takes it."""
    if not os.path.lexists(path):
        return None
    mode = os.lstat(path).st_mode
    if stat.S_ISLNK(mode):
        return ("link", os.readlink(path))
    for test, form in ((stat.S_ISDIR, "folder"), (stat.S_ISFIFO, "pipe"),
                       (stat.S_ISCHR, "device"), (stat.S_ISBLK, "device"),
                       (stat.S_ISSOCK, "socket")):
        if test(mode):
            return form
    with open(path, "rb") as f:
        return f.read()


class Phone(NamedTuple):
    """What a simulated phone is: its data, then how its apps, compositor
    and services behave. Device(root, Phone(...)) lays it out."""

    # The phone's data. props, settings: name -> value. gpu and gfxinfo:
    # exactly what `dumpsys gpu` and `dumpsys gfxinfo` print (gpu None: no
    # GPU statistics service, as on Android 9; gfxinfo None: no app draws).
    # surfaceflinger: what `dumpsys SurfaceFlinger` prints, fixed when the
    # compositor started, so a later setprop does not change it.
    props: dict = {}
    settings: dict = {}
    gpu: Optional[Union[str, bytes]] = ""
    gfxinfo: Optional[Union[str, bytes]] = None
    surfaceflinger: Optional[Union[str, bytes]] = None
    # Its apps. packages: installed package -> its words: "user" (the user
    # installed it, else it came with the system), "game" (its category is
    # game), "modes" (game modes are set for it), "angle_mode" (with
    # "modes": one of its modes uses ANGLE). launch: package -> what it does
    # when started (monkey, am start): "angle" (ANGLE loads where chosen),
    # "native" (ANGLE falls back to the native driver) or "none" (no
    # launcher activity); an app without one does not start, and one
    # started so that is not among the packages is installed as the
    # user's. on_stop: package -> the record the app writes when it starts
    # again right after its force-stop; without one, a stop changes nothing
    # in the statistics, as on a phone. locked: a start loads nothing.
    # no_system_keys: no physical HOME, BACK, MENU keys, so monkey refuses
    # an event mix with system keys. no_angle_package: no app handles
    # android.app.action.ANGLE_FOR_ANDROID, so up to 13 (the simulated 14 is
    # from QPR3, with the system's ANGLE) an app set to angle gets the
    # native driver.
    packages: dict = {}
    launch: dict = {}
    on_stop: dict = {}
    locked: bool = False
    no_system_keys: bool = False
    no_angle_package: bool = False
    # Its compositor. rooted: "adbd" (adbd runs as root) or "su" (su on the
    # shell's path); else the shell user cannot become root. compositor:
    # backend value -> what `dumpsys SurfaceFlinger` prints once the
    # compositor starts again with the property at that value ("default"
    # for any other); without it a restart leaves the dump as it was.
    # restart_steps: the tool calls a restart takes; restart_hangs: a
    # restarted compositor never comes back.
    rooted: Optional[str] = None
    compositor: dict = {}
    restart_steps: Optional[int] = None
    restart_hangs: bool = False
    # Its services' refusals. settings_refused: the keys whose put and
    # delete are refused ("*": all), as for a caller without the right, or
    # a maker's phone that refuses the adb shell user; setprop_fails: every
    # setprop fails; delay_ms: tool -> what each call of it waits.
    settings_refused: tuple = ()
    setprop_fails: bool = False
    delay_ms: dict = {}


class Device:
    """A simulated device kept in a directory: properties, global settings,
    the gpu and gfxinfo dumps, and the log of every tool call."""

    def __init__(self, root, phone=Phone()):
        self.root = root
        self.state = os.path.join(root, "state")
        for sub in ("props", "settings/global", "on_stop", "delay_ms", "packages"):
            os.makedirs(os.path.join(self.state, sub), exist_ok=True)
        for name, value in dict({p: "running" for p in SERVICES}, **(phone.props or {})).items():
            self._write("props/" + name, value)
        for key, value in (phone.settings or {}).items():
            self._write("settings/global/" + key, value)
        if phone.gpu is not None:
            self._write("gpu.txt", phone.gpu)
        if phone.surfaceflinger is not None:
            self._write("surfaceflinger.txt", phone.surfaceflinger)
        gfxinfo = phone.gfxinfo
        if gfxinfo is None:
            from sim import render_dumps
            gfxinfo = render_dumps.gfxinfo_text(None)
        self._write("gfxinfo.txt", gfxinfo)
        self._lay_out_apps(phone.packages or {}, phone.on_stop or {}, phone.launch or {})
        self._lay_out_compositor(phone.rooted, phone.compositor or {}, phone.restart_steps,
                                 phone.restart_hangs)
        for name in ("locked", "no_system_keys", "setprop_fails", "no_angle_package"):
            if getattr(phone, name):
                self._write(name, "")
        if phone.settings_refused:
            # "*" refuses every key, as for a caller without the right.
            self._write("settings_refused", "".join(k + "\n" for k in phone.settings_refused))
        for tool, ms in (phone.delay_ms or {}).items():
            self._write("delay_ms/" + tool, str(ms))
        self._write("calls", "")

    def _lay_out_apps(self, packages, on_stop, launch):
        for pkg, words in packages.items():
            self._write("packages/" + pkg, "".join(w + "\n" for w in words.split()))
        for pkg, record in on_stop.items():
            self._write("on_stop/" + pkg.encode().hex(), record)
        os.makedirs(os.path.join(self.state, "launch"), exist_ok=True)
        for pkg, how in launch.items():
            self._write("launch/" + pkg.encode().hex(), how)
            # What can be started is installed: pm and dumpsys game know it too.
            if pkg not in packages and "/" not in pkg and pkg not in (".", ".."):
                self._write("packages/" + pkg, "user\n")

    def _lay_out_compositor(self, rooted, compositor, restart_steps, restart_hangs):
        """Who can restart the compositor, and what it does when restarted."""
        if rooted in ("adbd", "su"):
            self._write("adbd_root" if rooted == "adbd" else "su", "")
        os.makedirs(os.path.join(self.state, "compositor"), exist_ok=True)
        for value, dump in compositor.items():
            self._write("compositor/" + value, dump)
        for name in ("compositor_pid", "last_pid"):
            self._write(name, "612")
        if restart_steps is not None:
            self._write("restart_steps", str(restart_steps))
        if restart_hangs:
            self._write("restart_hangs", "")

    @classmethod
    def from_profile(cls, root, name, **overrides):
        """A device from profiles/NAME.json: its release, props, settings,
        UI renderer ("vulkan", "opengl" or "framebuilder"), the apps started
        since the statistics were last collected (oldest first) or a
        gpu_file, and, only where a scenario needs a game that does take
        ANGLE at the re-check, on_stop: the apps that start again right
        after their force-stop, with what they then do. packages, launch,
        locked, no_system_keys, settings_refused: see Phone;
        compositor_default: the render engine the compositor runs when
        debug.renderengine.backend did not choose one at boot; root: rooted
        of Phone. overrides: Phone's fields."""
        # Here, not at the top: what only opens a device needs none of the
        # dump makers.
        from sim import gpu_stats, profile
        p = profile.load(name)
        gpu, gfxinfo = profile.dumps_of(p)
        on_stop = {pkg: gpu_stats.app_record(p["release"], profile.app(dict(r, pkg=pkg)),
                                             p.get("ui_renderer") == "vulkan")
                   for pkg, r in p.get("on_stop", {}).items()}
        args = dict(props=p.get("props", {}), gpu=gpu, on_stop=on_stop, gfxinfo=gfxinfo,
                    settings=p.get("settings", {}), packages=p.get("packages", {}))
        args.update(launch=p.get("launch", {}), locked=p.get("locked", False),
                    rooted=p.get("root"), no_system_keys=p.get("no_system_keys", False),
                    settings_refused=p.get("settings_refused", ()),
                    no_angle_package=p.get("no_angle_package", False))
        args.update(overrides)
        # Every phone says its API level; a profile names it where the
        # release alone cannot (12L, or an 8.0 beside 8.1).
        args["props"] = dict({"ro.build.version.sdk": str(releases.API_OF_RELEASE.get(
            str(p["release"]), ""))}, **args["props"])
        if "surfaceflinger" not in args:
            args["surfaceflinger"] = profile.surfaceflinger_of(p, args["props"])
        if "compositor" not in args:
            args["compositor"] = profile.compositor_starts(p, args["props"])
        return cls(root, Phone(**args))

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
            links.relink(os.path.join(d, tool), os.path.abspath(devsim))
        return d
