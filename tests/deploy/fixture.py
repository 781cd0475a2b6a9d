"""What the deploy tests share: simulated phones (sim/adbd.py) reached by the
real adb through a private adb server, and scripts/deploy run against them."""

import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings
import atexit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
DEPLOY = os.path.join(ROOT, "scripts", "deploy")
from sim import adbserver, lab, profile as profiles, runner, simdevice  # noqa: F401

BINARY = os.path.abspath(os.environ.get("VQR_BINARY", os.path.join(ROOT, "build", "velquor")))
DEVSIM = os.path.abspath(os.environ.get("VQR_DEVSIM", os.path.join(ROOT, "build", "devsim")))
# Where the test run keeps compiled Python (the build folder): handed to every
# deploy a test starts, so that none of them compiles anew.
PYCACHE = {k: os.environ[k] for k in ("PYTHONPYCACHEPREFIX",) if os.environ.get(k)}


def _host_path():
    """A PATH of the host's programs without adb: a test that names no
    stand-in can never start the machine's own adb, which would reach the
    default adb server and every phone plugged into the computer."""
    folder = tempfile.mkdtemp(prefix="vqr_noadb_")
    os.chmod(folder, 0o755)  # the tests that run deploy as another user use it too
    atexit.register(shutil.rmtree, folder, True)
    for top in ("/usr/bin", "/bin"):
        for name in os.listdir(top):
            link = os.path.join(folder, name)
            if name != "adb" and not os.path.lexists(link):
                os.symlink(os.path.join(top, name), link)
    return folder


HOST_PATH = _host_path()
# The real adb alone, put before HOST_PATH where a test wants it.
ADB_PATH = tempfile.mkdtemp(prefix="vqr_adb_")
os.chmod(ADB_PATH, 0o755)
atexit.register(shutil.rmtree, ADB_PATH, True)
os.symlink(shutil.which("adb") or "/usr/bin/adb", os.path.join(ADB_PATH, "adb"))

_spawner = []


def spawner():
    """The process that starts this test process's phones, each set a fork of
    it: a phone's daemon without an interpreter and its imports of its own."""
    if not _spawner:
        _spawner.append(lab.Spawner())
        atexit.register(_spawner[0].stop)
    return _spawner[0]


SUMMARY = "[+] VQR applied for Android 14. Log: /sdcard/tapu_vqr.log\n"
SETTING_KEYS = ("angle_gl_driver_selection_pkgs", "angle_gl_driver_selection_values",
                "game_driver_opt_in_apps", "game_driver_opt_out_apps",
                "updatable_driver_production_opt_in_apps",
                "updatable_driver_production_opt_out_apps")
BACKEND = "debug.renderengine.backend"
WRITES = re.compile(r"\b(settings (put|delete)|setprop|am|chmod)\b|--execute")

# Android 14 records of the flags the tool reads: one game already on
# ANGLE, one drawing with GLES, one with Vulkan; com.example.unseen has none.
RECORDS = "".join(
    "appPackageName = %s\ndriverVersionCode = 0\nangleInUse = %d\ncreatedGlesContext = %d\n"
    "createdVulkanDevice = %d\ncreatedVulkanSwapchain = %d\n\n" % (pkg, angle, 1 - vk, vk, vk)
    for pkg, angle, vk in (("com.example.angle", 1, 0), ("com.example.gl", 0, 0),
                           ("com.example.vulkan", 0, 1)))
GAMES = ("com.example.angle\ncom.example.gl\n# not started yet\ncom.example.vulkan\n"
         "com.example.unseen\n")

# Values that must survive both shells and the backup file as they are.
AWKWARD = {
    "angle_gl_driver_selection_values": "",
    "game_driver_opt_in_apps": "com.a,com.b",
    "game_driver_opt_out_apps": "it's \"$HOME\" `id` \\n \\",
    "updatable_driver_production_opt_in_apps": "null",
    "updatable_driver_production_opt_out_apps": "  two\nlines, spaced  ",
}


def run_plan_table(stdout):
    """{name: (before, after)} from the table of settings a plan or a run
    prints, each value as shown, its wrapped pieces joined again."""
    rows, name, lines = {}, None, stdout.splitlines()
    head = next(i for i, line in enumerate(lines) if line.startswith("  setting / property"))
    b, a = lines[head].index("before"), lines[head].index("after")
    for line in lines[head + 1:]:
        if line.startswith("(*"):
            break
        label = line[:b].strip().lstrip("* ").replace(" (property)", "")
        name = label or name
        pieces = (line[b:a].rstrip(), line[a:].rstrip())
        old = rows.get(name, ("", "")) if not label else ("", "")
        rows[name] = (old[0] + pieces[0], old[1] + pieces[1])
    return rows


def shown(value):
    return "(unset)" if value is None else value


def without_date(log):
    return re.sub(r"(?m)^ Date .*\n", "", log)


# VQR_DEPLOY_SUBPROCESS=1 runs every deploy as its own process, as a user
# runs it; by default a plain one runs in the test's process, which spares
# each the start of Python and the loading of deploy's modules.
IN_PROCESS = os.environ.get("VQR_DEPLOY_SUBPROCESS") != "1"


def in_process(argv, env, cwd):
    """scripts/deploy ARGV as subprocess.run(..., capture_output=True,
    text=True) gives it, with deploy's main run here: the environment, the
    folder, standard input (empty) and both outputs are the call's own for
    its length, and put back after it. What the command says goes to the
    streams main is given, the parser's words to the process's own: a
    command that wrote on both wrote past its session."""
    from vqrdeploy import cli  # noqa: E402 (the tests' PYTHONPATH has it)
    saved = (dict(os.environ), os.getcwd(), sys.stdin, sys.stdout, sys.stderr)
    streams = [io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="surrogateescape")
               for _ in range(4)]
    out, err, process_out, process_err = streams
    os.environ.clear()
    # As scripts/deploy sets it: the phones served at once are deploys too.
    os.environ.update(env, PYTHONPATH=os.path.abspath(ROOT) + ":" +
                      os.path.abspath(os.path.join(ROOT, "scripts")))
    os.chdir(cwd)
    try:
        with open(os.devnull) as stdin:
            sys.stdin, sys.stdout, sys.stderr = stdin, process_out, process_err
            try:
                with warnings.catch_warnings():
                    # --sim's private adb server outlives the command by
                    # design (it ends once its phones do): Python's notice
                    # that its process still runs is no fault. Other
                    # warnings (an object of an earlier test collected now,
                    # say) go to the test's own log, not the command's.
                    warnings.filterwarnings("ignore", r"subprocess \d+ is still running",
                                            ResourceWarning)
                    warnings.showwarning = lambda *w, **kw: saved[4].write(
                        warnings.formatwarning(*w[:4]))
                    status = cli.main(argv, out, err)
            except SystemExit as e:
                status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
                if isinstance(e.code, str):
                    process_err.write(e.code + "\n")
            for stream in streams:
                stream.flush()
    finally:
        os.environ.clear()
        os.environ.update(saved[0])
        os.chdir(saved[1])
        sys.stdin, sys.stdout, sys.stderr = saved[2:]
    said = [_text(stream) for stream in streams]
    if (said[0] or said[1]) and (said[2] or said[3]):
        raise AssertionError("deploy %s wrote on the process's own streams besides its session's:"
                             " %r" % (" ".join(argv), said[2:]))
    return subprocess.CompletedProcess(["deploy"] + argv, status, said[0] + said[2],
                                       said[1] + said[3])


def _text(stream):
    """What the stream was given, read back as text=True reads a pipe."""
    return io.TextIOWrapper(io.BytesIO(stream.buffer.getvalue()), encoding="utf-8").read()


class DeployCase(unittest.TestCase):
    """Simulated phones that the real adb reaches over TCP, through a private
    adb server of the test class's own that cannot see the computer's USB
    phones, and scripts/deploy run against them. Each phone is named in the
    test (A1, X, ...); adb names it by its serial, 127.0.0.1:PORT, which
    serial(name) gives once the phone is attached."""

    server = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("adb") is None:
            raise unittest.SkipTest("adb is not installed (apt-get install adb)") \
                if os.environ.get("VQR_ALLOW_NO_ADB") else AssertionError(
                    "the deploy tests need the real adb: apt-get install adb")
        cls.server = adbserver.Server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_deploy_")
        self.adb_dir = os.path.join(self.tmp, "adb")
        self.builds = os.path.join(self.tmp, "builds")
        self.backups = os.path.join(self.tmp, "backups")
        for d in (self.adb_dir, self.builds):
            os.makedirs(d)
        for name in ("velquor64", "velquor32"):
            with open(os.path.join(self.builds, name), "w") as f:
                f.write("build " + name)
        self.gamelist = os.path.join(self.tmp, "games.txt")
        with open(self.gamelist, "w") as f:
            f.write("com.example.game\n")
        self.sims = {}
        self.serials, self.connected, self.running = {}, {}, []

    def tearDown(self):
        for name in self.connected:
            self.server.disconnect(self.serials[name])
        for phones in self.running:
            phones.stop()
        lab.stop_kept(self.tmp)  # what a --sim of the test's keeps running
        shutil.rmtree(self.tmp)

    def env(self, with_adb=True):
        path = (ADB_PATH + ":" if with_adb else "") + HOST_PATH
        env = dict({"PATH": path, "VQR_DEVSIM": DEVSIM, "VQR_BINARY": BINARY,
                    "VELQUOR_BACKUP_DIR": self.backups}, **self.server.env())
        env.update(PYCACHE)
        return env

    def folder(self, name):
        return os.path.join(self.adb_dir, name)

    def attach(self, devices):
        """Lays out and starts each phone of devices ({name: entry}), and
        makes them the phones the private server lists, each in the state
        its entry gives; {name: serial}."""
        userland = os.environ.get("VQR_PHONE_USERLAND", "")
        for name, entry in devices.items():
            entry = dict(entry, devsim=DEVSIM, tool=BINARY, userland=userland)
            if "meet" in entry:
                entry["meet"] = [self.folder(n) for n in entry["meet"]]
            lab.write_entry(self.folder(name), entry)
        new = [n for n in devices if n not in self.serials]
        if new:
            phones = spawner().start([self.folder(n) for n in new])
            self.running.append(phones)
            self.serials.update({n: phones.serials[self.folder(n)] for n in new})
        for name in [n for n in self.connected if n not in devices]:
            self.server.disconnect(self.serials[name])
            del self.connected[name]
        for name, entry in devices.items():
            state = entry.get("state", "device")
            if self.connected.get(name) != state:
                if name in self.connected:
                    self.server.disconnect(self.serials[name])
                self.server.connect(self.serials[name], state)
                self.connected[name] = state
        return {n: self.serials[n] for n in devices}

    def serial(self, name):
        return self.serials[name]

    def forget(self):
        """Unplugs and stops every phone and forgets them and their folders,
        for a table's next row."""
        for name in self.connected:
            self.server.disconnect(self.serials[name])
        for phones in self.running:
            phones.stop()
        self.serials, self.connected, self.running, self.sims = {}, {}, [], {}
        shutil.rmtree(self.adb_dir)
        os.makedirs(self.adb_dir)

    def deploy(self, devices, *args, with_adb=True, prefix=(), env=None, script=DEPLOY,
               stdin=subprocess.DEVNULL, builds=True):
        """Runs scripts/deploy; its standard input is no terminal unless given.
        A plain call runs deploy's main in this process (see in_process).
        builds: -d names the test's builds (else deploy takes its default)."""
        self.attach(devices)
        # The commands that push the tool take -d, after the command's word; a
        # simulated phone (--sim) takes its own build: -d goes with real phones.
        argv = list(args)
        if builds and "--sim" not in args and argv[:1] in (["run"], ["try-angle"]):
            argv[1:1] = ["-d", self.builds]
        env = env or self.env(with_adb)
        if script == DEPLOY and not prefix and stdin == subprocess.DEVNULL and IN_PROCESS:
            return in_process(argv, env, self.tmp)
        return subprocess.run(list(prefix) + ["sh", script] + argv, env=env, capture_output=True,
                              text=True, cwd=self.tmp, stdin=stdin)

    def sim(self, name, profile=None, **state):
        """The simulated device behind a phone, kept across deploy calls."""
        root = os.path.join(self.folder(name), "sim")
        if profile:
            self.sims[name] = simdevice.Device.from_profile(root, profile, **state)
        else:
            self.sims[name] = simdevice.Device(root, simdevice.Phone(**state))
        return root

    def pushed(self, name, path):
        full = os.path.join(self.folder(name), "fs", path.lstrip("/"))
        if not os.path.exists(full):
            return None
        with open(full) as f:
            return f.read()

    def calls(self):
        """What every phone was asked, in order, as ["-s", serial, verb,
        argument]: "shell" and "exec-out" with the command line, "push" and
        "pull" with the phone's path."""
        out = []
        for name, serial in self.serials.items():
            out += [(t, ["-s", serial, verb, arg]) for verb, arg, t in lab.calls(self.folder(name))]
        return [call for _, call in sorted(out, key=lambda c: c[0])]

    def phone(self, abi, status=0):
        """A phone whose tool prints canned output."""
        return {"abi": abi, "output": SUMMARY, "status": status, "log": "report of " + abi + "\n",
                "sim": self.sim(abi + str(len(self.sims)), props={"ro.product.cpu.abi": abi})}

    def sim_phone(self, serial, profile=None, **state):
        """A phone on which starting the tool runs the host build for real."""
        props = state.pop("props", {})
        if profile:
            props = dict(profiles.load(profile).get("props", {}), **props)
        props["ro.product.cpu.abi"] = "arm64-v8a"
        if profile and "packages" not in state:
            # An app with a GPU statistics record has started: the phone has it.
            packages = dict(profiles.load(profile).get("packages", {}))
            for pkg in re.findall(r"(?m)^appPackageName = (\S+)$", state.get("gpu") or ""):
                packages.setdefault(pkg, "user game")
            state["packages"] = packages
        return {"abi": "arm64-v8a", "run": True,
                "sim": self.sim(serial, profile, props=props, **state)}

    def backup_of(self, stdout):
        m = re.search(r"^backup: (.*)$", stdout, re.M)
        self.assertTrue(m, stdout)
        return m.group(1)

    def profile_phone(self, serial, profile, on_phone):
        """A phone of the profile with RECORDS in its GPU statistics, and the
        game list: the deploy arguments that name it, or none when it is the
        phone's own. On a phone a force-stop leaves the statistics as they
        were, so the profile's records of apps restarting after one are left
        out."""
        phone = self.sim_phone(serial, profile, on_stop={})
        dev = self.sims[serial]
        with open(os.path.join(dev.state, "gpu.txt")) as f:
            dev.set_gpu(f.read() + RECORDS)
        for pkg in re.findall(r"(?m)^appPackageName = (\S+)$", RECORDS):
            with open(os.path.join(dev.state, "packages", pkg), "w") as f:
                f.write("user\ngame\n")
        games = GAMES
        if profile == "default":
            with open(os.path.join(profiles.PROFILE_DIR, "default-gamelist.txt")) as f:
                games += f.read()
        list_file = os.path.join(self.tmp, serial + ".txt")
        if on_phone:
            list_file = os.path.join(self.adb_dir, serial, "fs", simdevice.GAME_LIST.lstrip("/"))
            os.makedirs(os.path.dirname(list_file))
        with open(list_file, "w") as f:
            f.write(games)
        return phone, [] if on_phone else [list_file]
