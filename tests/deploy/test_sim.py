"""scripts/deploy --sim: every deploy command against a simulated phone of a
bundled profile, kept between commands in ./velquor-sim."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import threading
import unittest

from fixture import (ADB_PATH, PYCACHE, BACKEND, BINARY, DEPLOY, DEVSIM, HOST_PATH, ROOT,
                     SETTING_KEYS, run_plan_table)

from sim import adbserver, lab, links, profile as profiles, runner, simdevice  # noqa: F401

SERIAL = r"127\.0\.0\.1:\d+"

NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# As root, in a mount namespace of its own: the command started in a root
# that shows the host's folders but no /data, /sdcard or /system, as on a
# host that is no phone, so that a user who is not root could make none of
# them. $1: an empty folder for that root.
WITHOUT_PHONE_FOLDERS = r'''
r=$1; shift
mount -t tmpfs -o mode=755 vqr-host "$r" || exit 125
for e in /*; do
    n=${e#/}
    case $n in data|sdcard|system|apex|linkerconfig) continue ;; esac
    if [ -L "$e" ]; then ln -s "$(readlink "$e")" "$r/$n"
    elif [ -d "$e" ]; then mkdir "$r/$n" && mount --rbind "$e" "$r/$n" || exit 125
    else : >"$r/$n" && mount --bind "$e" "$r/$n" || exit 125; fi
done
here=$PWD
mkdir "$r/.old" && cd "$r" && PATH=$PATH:/usr/sbin:/sbin pivot_root . .old && umount -l /.old && rmdir /.old || exit 125
cd "$here" && exec "$@"
'''


class SharedFolder(unittest.TestCase):
    def test_deploys_serving_the_same_phone_at_once_each_write_its_entry_whole(self):
        # Several phones' deploys (and two deploys of one --sim) each lay out
        # the same phone's entry and build link; none may find the other's
        # file gone halfway.
        folder = tempfile.mkdtemp(prefix="vqr_shared_")
        self.addCleanup(shutil.rmtree, folder)
        failed = []

        def lay_out(n):
            try:
                for i in range(200):
                    lab.write_entry(folder, {"port": n, "i": i})
                    links.relink(os.path.join(folder, "velquor64"), "/build/%d" % n)
            except OSError as e:
                failed.append(e)

        workers = [threading.Thread(target=lay_out, args=(n,)) for n in range(6)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual(failed, [])
        self.assertEqual(sorted(os.listdir(folder)), ["fs", "phone.json", "velquor64"])
        self.assertIsInstance(lab.read_json(os.path.join(folder, "phone.json"))["port"], int)


class SimulatedPhone(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_simphone_")
        self.addCleanup(shutil.rmtree, self.tmp)
        # The phones and servers --sim keeps running, ended with the test.
        self.addCleanup(lab.stop_kept, self.tmp)

    def env(self, **more):
        return dict(PYCACHE, PATH=ADB_PATH + ":" + HOST_PATH, VQR_BINARY=BINARY,
                    VQR_DEVSIM=DEVSIM, **more)

    def deploy(self, *args, prefix=(), **env):
        env = self.env(**env)
        return subprocess.run(list(prefix) + ["sh", DEPLOY] + list(args), env=env, cwd=self.tmp,
                              capture_output=True, text=True)

    def as_nobody_without_phone_folders(self):
        """The prefix that runs deploy as an ordinary user on a host with no
        /data/local/tmp and no /sdcard; skips where that cannot be had."""
        if shutil.which("setpriv") is None or os.geteuid() != 0:
            self.skipTest("needs root and setpriv to run deploy as another user")
        reach = ["sh", "-c", 'test -r "$1" && test -x "$2" && test -x "$3"', "-",
                 os.path.join(ROOT, "sim", "adbd.py"), BINARY, DEVSIM]
        if subprocess.run(NOBODY + reach).returncode != 0:
            self.skipTest("the checkout or the build cannot be read by another user")
        if subprocess.run(NOBODY + ["unshare", "-r", "-m", "true"],
                          capture_output=True).returncode != 0:
            self.skipTest("this host allows no unprivileged user namespaces, where --sim "
                          "needs root as the demo does")
        os.chmod(self.tmp, 0o777)
        host = tempfile.mkdtemp(prefix="vqr_host_")
        self.addCleanup(os.rmdir, host)
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                WITHOUT_PHONE_FOLDERS, "-", host] + NOBODY

    def state(self):
        dev = simdevice.Device.open(os.path.join(self.tmp, "velquor-sim", "android15", "sim"))
        settings = dev.settings()
        return ({k: settings.get(k) for k in SETTING_KEYS}, dev.props().get(BACKEND) or None)

    def step(self, command, profile, *args):
        r = self.deploy(command, "--sim", profile, *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_every_command_on_one_simulated_phone_kept_between_commands(self):
        # What each command does is tested on its own; here, that each one
        # reaches the one simulated phone, made by the first and kept.
        plan = self.step("plan", "Android15")
        self.assertRegex(plan.stderr, r"made the simulated phone android15 \(%s\)" % SERIAL)
        self.assertIn("game list: /data/local/tmp/gamelist.txt on the phone", plan.stdout)
        before = self.state()
        self.assertEqual(before, ({k: None for k in SETTING_KEYS}, None))
        predicted = run_plan_table(plan.stdout)["angle_gl_driver_selection_pkgs"]
        self.assertEqual(predicted[0], "(unset)", plan.stdout)

        run = self.step("run", "android15")
        self.assertNotIn("made the simulated phone", run.stderr)
        saved = re.search(r"^backup: (velquor-backups/127\.0\.0\.1_\d+-\S+\.txt)$", run.stdout,
                          re.M)
        self.assertTrue(saved, run.stdout)
        after = self.state()
        self.assertEqual(after[0]["angle_gl_driver_selection_pkgs"], predicted[1])
        self.assertEqual(after[1], "skiavkthreaded")

        # The run names the restore command for its simulated phone.
        undo = "to undo it: scripts/deploy restore --sim android15 %s\n" % saved.group(1)
        self.assertIn(undo, run.stdout)
        self.step(undo.split()[4], *undo.split()[6:])
        self.assertEqual(self.state(), before)

        # The run force-stopped com.example.gles: its record is still off ANGLE.
        gles = r"(?m)^com\.example\.gles +%s +neither +%s$"
        status = self.step("status", "android15")
        self.assertRegex(status.stdout, gles % ("default", "not on ANGLE"))
        games = self.step("games", "android15")
        listed = profiles.load("android15")["packages"]
        self.assertEqual(games.stdout.split("\n", 1)[1], "".join(
            p + "\n" for p in sorted(listed) if "game" in listed[p].split()))
        self.assertEqual(self.state(), before)

        trial = self.step("try-angle", "android15", "--wait", "5")
        self.assertIn("  com.example.gles: loaded ANGLE\n", trial.stdout)
        status = self.step("status", "android15")
        self.assertRegex(status.stdout, gles % ("angle", "ANGLE in use"))
        self.assertEqual(self.state()[1], "skiavkthreaded")

        shutil.rmtree(os.path.join(self.tmp, "velquor-sim"))
        again = self.step("plan", "android15")
        self.assertRegex(again.stderr, r"made the simulated phone android15 \(%s\)" % SERIAL)
        self.assertEqual(self.state(), before)

    def test_an_ordinary_user_runs_every_command_where_the_host_has_no_phone_folders(self):
        nobody = self.as_nobody_without_phone_folders()
        for args in (["plan"], ["run"], ["status"], ["try-angle", "--wait", "30"]):
            with self.subTest(args=args):
                r = self.deploy(args[0], "--sim", "android15", *args[1:], prefix=nobody)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertNotIn("Traceback", r.stderr)
                if args[0] not in ("status", "plan"):
                    self.assertIn("[+] VQR applied for Android 15.", r.stdout)
                    self.assertIn("--- /sdcard/tapu_vqr.log\n", r.stdout)
        tried = re.search(r"^com.example.gles +\S+ +loaded ANGLE +angle$", r.stdout, re.M)
        self.assertTrue(tried, r.stdout)
        first = sorted(os.listdir(os.path.join(self.tmp, "velquor-backups")))[0]
        r = self.deploy("restore", "--sim", "android15",
                        os.path.join("velquor-backups", first), prefix=nobody)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, "restored %s" % SERIAL)

    def test_messages_name_what_reaches_the_simulated_phone(self):
        # A hint names the simulated phone's private adb server, and runs by hand.
        r = self.deploy("games", "--sim", "android12")
        self.assertEqual(r.returncode, 1)
        hint = re.search(r"'(adb -H 127\.0\.0\.1 -P \d+ -s %s shell pm list packages -3)' "
                         r"lists the apps" % SERIAL, r.stderr)
        self.assertTrue(hint, r.stderr)
        by_hand = subprocess.run(shlex.split(hint.group(1)), cwd=self.tmp, capture_output=True,
                                 text=True, env=self.env())
        self.assertEqual(by_hand.returncode, 0, by_hand.stderr)
        self.assertIn("package:com.example.gles\n", by_hand.stdout)

    def test_simphone_puts_a_simulated_phone_in_adb_devices_until_stopped(self):
        server = adbserver.Server.start()
        self.addCleanup(server.stop)
        env = self.env(ANDROID_ADB_SERVER_PORT=str(server.port))

        def simphone(*args):
            return subprocess.run(["sh", os.path.join(ROOT, "scripts", "simphone"),
                                   "-H", "127.0.0.1"] + list(args), env=env, cwd=self.tmp,
                                  capture_output=True, text=True)

        started = simphone("start", "android15")
        self.assertEqual(started.returncode, 0, started.stderr)
        serial = started.stdout.splitlines()[-1]
        self.assertRegex(serial, "^%s$" % SERIAL)
        self.assertEqual(server.listed(), [(serial, "device")])
        got = subprocess.run(["adb", "-H", "127.0.0.1", "-s", serial, "shell",
                              "getprop ro.build.version.release"], env=env,
                             capture_output=True, text=True)
        self.assertEqual((got.returncode, got.stdout), (0, "15\n"), got.stderr)
        self.assertEqual(simphone("list").stdout, "%s\tandroid15\n" % serial)
        self.assertEqual(simphone("stop", "127.0.0.1:1").returncode, 1)
        self.assertEqual(simphone("stop", serial).stdout, "stopped %s (android15)\n" % serial)
        self.assertEqual((server.listed(), simphone("list").stdout),
                         ([], "no simulated phone runs\n"))

    def test_an_unknown_profile_is_named_and_nothing_is_made(self):
        r = self.deploy("plan", "--sim", "android99")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "deploy: no simulated device profile 'android99'; "
                                   "scripts/demo --list shows them (a collected file is "
                                   "named by its path)\n")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_sim_reaches_its_phone_through_a_server_that_sees_no_other(self):
        r = self.deploy("status", "--sim", "android14")
        self.assertEqual(r.returncode, 0, r.stderr)
        kept = dict(lab.kept(os.path.join(self.tmp, "velquor-sim")))
        servers = [f for f in kept if os.path.basename(os.path.dirname(f)) == ".servers"]
        self.assertEqual(len(servers), 1, kept)
        port = lab.read_json(os.path.join(servers[0], "server.json"))["port"]
        listed = subprocess.run(["adb", "-H", "127.0.0.1", "-P", str(port), "devices"],
                                env=self.env(), capture_output=True, text=True)
        phone = lab.read_json(os.path.join(self.tmp, "velquor-sim", "android14", "phone.json"))
        self.assertEqual(listed.stdout, "List of devices attached\n127.0.0.1:%d\tdevice\n\n"
                         % phone["port"])
        # The server itself (the keeper's child) sees empty USB folders.
        with open("/proc/%d/task/%d/children" % (kept[servers[0]], kept[servers[0]])) as f:
            adb = int(f.read().split()[0])
        for folder in ("dev/bus/usb", "sys/bus/usb"):
            self.assertEqual(os.listdir("/proc/%d/root/%s" % (adb, folder)), [], folder)

    def test_commands_to_type_next_name_the_simulated_phone(self):
        run = self.deploy("run", "--sim", "android14")
        self.assertEqual(run.returncode, 0, run.stderr)
        path = re.search(r"^backup: (\S+)$", run.stdout, re.M).group(1)
        state = os.path.join(self.tmp, "velquor-sim", "android14", "sim", "state")
        with open(os.path.join(state, "settings_refused"), "w") as f:
            f.write("angle_gl_driver_selection_pkgs\n")
        r = self.deploy("restore", "--sim", "android14", path)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("running the same restore again finishes it: scripts/deploy restore "
                      "--sim android14 %s\n" % path, r.stderr)

    def test_a_simulated_phone_that_cannot_be_made_or_used_is_one_line_saying_what_to_do(self):
        a_file = os.path.join(self.tmp, "a-file")
        open(a_file, "w").close()
        damaged = os.path.join(self.tmp, "damaged")
        os.makedirs(os.path.join(damaged, "android14"))
        with open(os.path.join(damaged, "android14", "phone.json"), "w") as f:
            f.write("{")
        halfway = os.path.join(self.tmp, "halfway")
        os.makedirs(os.path.join(halfway, "android14", "sim"))
        not_whole = "is not whole, or was made by an older version (its phone.json is missing " \
                    "or damaged); remove that folder to start afresh"
        cases = [
            # VELQUOR_SIM_DIR, what the one line says
            (a_file, "cannot make or use the simulated phone in %s: " % a_file),
            ("/proc/velquor", "cannot make or use the simulated phone in /proc/velquor: "),
            (damaged, "the simulated phone in %s/android14 %s" % (damaged, not_whole)),
            (halfway, "the simulated phone in %s/android14 %s" % (halfway, not_whole)),
        ]
        for folder, said in cases:
            with self.subTest(folder=folder):
                r = self.deploy("status", "--sim", "android14", VELQUOR_SIM_DIR=folder)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("deploy: " + said), r.stderr)
        # Two first uses at once: one makes the phone, both use it.
        both = [subprocess.Popen(["sh", DEPLOY, "status", "--sim", "android14"], env=self.env(),
                                 cwd=self.tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True) for _ in range(2)]
        said = [p.communicate(timeout=300) + (p.returncode,) for p in both]
        self.assertEqual([s[2] for s in said], [0, 0], said)
        self.assertEqual(sum("made the simulated phone" in s[1] for s in said), 1, said)


if __name__ == "__main__":
    unittest.main()
