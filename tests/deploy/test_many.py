"""Several phones served at once: each phone's output whole, one summary
with what happened on each, the worst exit status, phones adb cannot use
listed and skipped, the adb server's options on every call, network serials,
and a Ctrl-C that stops every phone's work as it stops one."""

import errno
import io
import itertools
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time
import types
import unittest
from unittest import mock

from fixture import DEPLOY, RECORDS, DeployCase
from sim import adbserver, simdevice
from test_trial import EARLIER, PKGS, PUZZLE, RACER, dump, starts
from vqrdeploy import cli
from vqrdeploy.manyphones import child, serving
from vqrdeploy.running import toolrun
from vqrdeploy.phone.adbio import parse_listing
from vqrdeploy.session import Session
from vqrdeploy.manyphones.summary import SHARED_SERIAL, happened, rows_of, told_apart


def summary(stdout):
    """{serial: (model, release, status, backup, what happened)} of the table."""
    table = stdout.split("=== summary: ", 1)[1].split("\n")[2:]
    rows = {}
    for line in filter(None, table):
        cells = re.split(r"  +", line, maxsplit=5)
        rows[cells[0]] = tuple(cells[1:])
    return rows


def block(stdout, serial):
    """A phone's output as printed when it ended: its lines, kept together."""
    m = re.search(r"(?ms)^=== %s\n(.*?)^<<< %s ended: " % (re.escape(serial), re.escape(serial)),
                  stdout)
    return m and m.group(1)


class Counting:
    """A port that closes every connection made to it, and counts them: an
    adb call sent there fails, and is seen."""

    def __init__(self):
        self.sock = socket.create_server((adbserver.HOST, 0))
        self.port = self.sock.getsockname()[1]
        self.socket = "tcp:%s:%d" % (adbserver.HOST, self.port)
        self.count = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            conn.close()

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


class Many(DeployCase):
    def test_phones_are_served_at_once_and_one_summary_says_what_happened_on_each(self):
        devices = {
            "A": self.sim_phone("A", "android14", gpu=RECORDS,
                                props={"ro.product.model": "Pixel 7 Pro"}),
            "R": self.sim_phone("R", "android13", gpu=RECORDS, settings_refused=("*",)),
            "L": dict(self.sim_phone("L", "android14", gpu=RECORDS), lost_on="--execute"),
            "U": dict(self.phone("arm64-v8a"), state="unauthorized"),
            "O": dict(self.phone("arm64-v8a"), state="offline"),
        }
        serial = self.attach(devices)
        before = self.sims["A"].settings()
        r = self.deploy(devices, "run", self.gamelist)
        self.assertEqual(r.returncode, 1, r.stderr)
        rows = summary(r.stdout)
        # In the order adb lists them.
        self.assertEqual(list(rows), [s for s, _ in self.server.listed()])
        self.assertEqual(set(rows), set(serial.values()))
        rows = {name: rows[s] for name, s in serial.items()}
        backups = {s: rows[s][3] for s in "ARL"}
        self.assertEqual(rows["A"], ("Pixel_7_Pro", "14", "0", backups["A"], "done"))
        self.assertEqual(rows["R"][:4], ("Simulated_phone", "13", "2", backups["R"]))
        # With why, where the run found out which writes were refused.
        self.assertRegex(rows["R"][4], r"^done(; the phone refused some changes \(status 2\)|"
                                       r", but the phone refused to write \S)")
        self.assertEqual(rows["L"][:3], ("Simulated_phone", "14", "1"))
        # adb lists a phone it lost offline while it tries to reach it again,
        # and then no more.
        # Lost once the tool had started: the run may have changed it.
        self.assertRegex(rows["L"][4], r"^phone lost after the tool started; restore its backup "
                                       r"\(error: (device offline|device '%s' not found)\)$"
                         % re.escape(serial["L"]))
        for name, state in (("U", "unauthorized"), ("O", "offline")):
            self.assertEqual(rows[name], ("-", "-", "1", "-",
                                          "skipped: %s (not served)" % state))
            self.assertFalse([c for c in self.calls() if serial[name] in c])
        for name in "ARL":
            self.assertTrue(os.path.isfile(backups[name]), backups[name])
            self.assertIn("backup: %s\n" % backups[name], block(r.stdout, serial[name]))
            self.assertEqual(len(re.findall(r"(?m)^>>> %s started \(\d of 3\)$"
                                            % re.escape(serial[name]), r.stdout)), 1)
        # The phone that ran to its end shows its console and report whole.
        self.assertRegex(block(r.stdout, serial["A"]), r"\n--- /sdcard/tapu_vqr.log\n")
        self.assertIn("deploy: %s: the tool did not run to its end" % serial["L"], r.stderr)
        self.assertNotEqual(self.sims["A"].settings(), before)

    def test_every_phone_starts_at_once_unless_jobs_says_fewer(self):
        names = ("P1", "P2", "P3")
        devices = {s: dict(self.phone("arm64-v8a"), meet=list(names)) for s in names}
        r = self.deploy(devices, "run")
        self.assertEqual(r.returncode, 0, r.stderr)
        for s in names:
            self.assertIn("met the others\n", block(r.stdout, self.serial(s)))
        # One at a time: each phone's calls all come before the next one's.
        for s in names:
            os.remove(os.path.join(self.folder(s), "started"))
            os.remove(os.path.join(self.folder(s), "calls.jsonl"))
        devices = {s: self.phone("arm64-v8a") for s in names}
        r = self.deploy(devices, "run", "--jobs", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        order = [serial for serial, _ in itertools.groupby(c[1] for c in self.calls())]
        self.assertEqual(sorted(order), sorted(self.serial(s) for s in names), order)

    def test_the_adb_server_options_reach_every_adb_call(self):
        # The phones behind a second server, and the server adb finds
        # without -H/-P a port that counts the calls sent to it.
        devices = {s: self.phone("arm64-v8a") for s in ("A", "B")}
        serials = sorted(self.attach(devices).values())
        other = adbserver.Server.start()
        self.addCleanup(other.stop)
        for serial in serials:
            other.connect(serial)
        elsewhere = Counting()
        self.addCleanup(elsewhere.close)
        env = dict(self.env(), ADB_SERVER_SOCKET=elsewhere.socket,
                   ANDROID_ADB_SERVER_PORT=str(elsewhere.port))
        server = ["-H", adbserver.HOST, "-P", str(other.port)]
        cases = [
            # the deploy's words, $ADB_SERVER_SOCKET
            (["run"] + server, elsewhere.socket),
            (["status"] + server, elsewhere.socket),
            (["run"], "tcp:%s:%d" % (adbserver.HOST, other.port)),
        ]
        backups = []
        for words, socket_ in cases:
            with self.subTest(words=words, socket=socket_):
                asked = len(self.calls())
                r = self.deploy(devices, *words, self.gamelist,
                                env=dict(env, ADB_SERVER_SOCKET=socket_))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(elsewhere.count, 0)
                self.assertEqual(sorted(summary(r.stdout)), serials)
                self.assertEqual({c[1] for c in self.calls()[asked:]}, set(serials))
                backups.append(summary(r.stdout)[self.serial("A")][3])
        # The restore's writes and reads go to the same server.
        dev = simdevice.Device.open(devices["A"]["sim"])
        before = dev.settings()
        dev._write("settings/global/" + PKGS, "com.changed")
        r = self.deploy(devices, "restore", *server, backups[0], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(dev.settings(), before)
        self.assertEqual(elsewhere.count, 0)

        # Without them, adb goes where it is told, and a wrong port fails
        # in adb's words.
        r = self.deploy(devices, "run", self.gamelist, env=env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertGreater(elsewhere.count, 0)
        nobody = adbserver.free_port()
        r = self.deploy(devices, "run", "-H", adbserver.HOST, "-P", str(nobody), self.gamelist,
                        env=env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("cannot connect to daemon at tcp:%s:%d" % (adbserver.HOST, nobody),
                      r.stderr)

    def test_a_network_serial_goes_through_backup_and_restore(self):
        devices = {"N": self.sim_phone("N", "android14", gpu=RECORDS)}
        serial = self.attach(devices)["N"]
        host, port = serial.split(":")
        before = self.sims["N"].settings()
        r = self.deploy(devices, "run", "-s", serial, self.gamelist)
        self.assertEqual(r.returncode, 0, r.stderr)
        path = self.backup_of(r.stdout)
        self.assertRegex(os.path.basename(path), r"^%s_%s-\d{8}-\d{6}\.txt$"
                         % (re.escape(host), port))
        with open(path) as f:
            self.assertIn('serial "%s"\n' % serial, f.read())
        self.assertNotEqual(self.sims["N"].settings(), before)
        r = self.deploy(devices, "restore", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.sims["N"].settings(), before)

    def test_ctrl_c_stops_every_phone_and_the_summary_says_where_each_was_left(self):
        # Locked phones: each game starts and writes no record, so each trial
        # waits until it is cut short; the phone adb lists last waits for a
        # free job.
        devices = {}
        for name in ("T1", "T2", "T3"):
            devices[name] = self.sim_phone(name, "android14", gpu=dump(RACER, PUZZLE),
                                           settings=EARLIER, locked=True,
                                           launch={RACER: "angle", PUZZLE: "native"})
        with open(self.gamelist, "w") as f:
            f.write("%s\n%s\n" % (RACER, PUZZLE))
        name_of = {s: n for n, s in self.attach(devices).items()}
        *started, waiting = [name_of[s] for s, _ in self.server.listed()]
        before = {n: self.sims[n].settings() for n in devices}
        proc = subprocess.Popen(["sh", DEPLOY, "try-angle", "-d", self.builds, "--wait", "600",
                                 "--jobs", "2", self.gamelist], env=self.env(), cwd=self.tmp,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 600
        while not all(starts(self.sims[n]) for n in started):
            self.assertIsNone(proc.poll(), "the deploy ended before the trials started a game")
            self.assertLess(time.monotonic(), deadline, "the trials never started a game")
            time.sleep(0.05)
        os.kill(proc.pid, signal.SIGINT)
        out, err = proc.communicate(timeout=600)
        self.assertEqual(proc.returncode, 130, err)
        rows = summary(out)
        for name in started:
            row = rows[self.serial(name)]
            self.assertEqual(row[2:], ("130", row[3], "interrupted; the ANGLE pair is back as "
                                                      "saved"))
            self.assertTrue(os.path.isfile(row[3]))
            self.assertEqual(self.sims[name].settings(), before[name])
            self.assertIn("deploy: %s: interrupted while %s was tried"
                          % (self.serial(name), RACER), err)
        self.assertEqual(rows[self.serial(waiting)], ("Simulated_phone", "-", "130", "-",
                                                      "not started: interrupted"))
        self.assertFalse([c for c in self.calls() if self.serial(waiting) in c or
                          "--execute" in c[-1]])
        self.assertEqual(self.sims[waiting].settings(), before[waiting])


class TerminalGone(DeployCase):
    def test_a_terminal_that_goes_away_leaves_every_phone_served(self):
        # Writing to a terminal whose other end has closed fails with EIO, as
        # after a hang-up: the phones' deploys go on to their ends.
        master, slave = os.openpty()
        devices = {n: self.sim_phone(n, "android14", gpu=RECORDS) for n in ("T1", "T2")}
        self.attach(devices)
        os.close(master)
        try:
            proc = subprocess.Popen(["sh", DEPLOY, "run", "-d", self.builds, self.gamelist],
                                    env=self.env(), cwd=self.tmp, stdin=subprocess.DEVNULL,
                                    stdout=slave, stderr=subprocess.PIPE)
        finally:
            os.close(slave)
        _, err = proc.communicate(timeout=300)
        self.assertNotIn(b"Traceback", err)
        for name in devices:
            with self.subTest(phone=name):
                self.assertTrue([c for c in self.calls()
                                 if c[1] == self.serial(name) and "--execute" in c[3]])
                self.assertIn(self.serial(name).replace(":", "_"),
                              " ".join(os.listdir(self.backups)))


class SlowPhone(DeployCase):
    def test_a_phone_over_the_limit_is_named_ended_and_its_row_says_so(self):
        # Its tool goes on until the test lets it; beside it a phone adb lists
        # but cannot use, so that deploy serves phones as several.
        slow = dict(self.phone("arm64-v8a"), runs_until="go")
        devices = {"S": slow, "U": dict(self.phone("arm64-v8a"), state="unauthorized")}
        self.attach(devices)
        proc = subprocess.Popen(["sh", DEPLOY, "run", "-d", self.builds, "--limit", "1",
                                 self.gamelist], env=self.env(), cwd=self.tmp,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stderr.close)
        # Read as it comes, up to a bound far above the one second: a deploy
        # that never ended the phone fails here rather than waiting for ever.
        # Read from the pipe itself, nothing kept in a buffer of ours, so that
        # communicate() below gets all the rest.
        said, deadline = "", time.monotonic() + 300
        while "over the --limit of 1 s" not in said:
            self.assertLess(time.monotonic(), deadline, "the slow phone was not ended: " + said)
            if select.select([proc.stdout], [], [], 1)[0]:
                got = os.read(proc.stdout.fileno(), 4096).decode()
                self.assertTrue(got, "deploy ended without ending the slow phone: " + said)
                said += got
        self.assertIn("\n>>> %s: over the --limit" % self.serial("S"), said)
        # Ended, its deploy waits for the tool on the phone; let the tool end.
        open(os.path.join(self.folder("S"), "go"), "w").close()
        out, err = proc.communicate(timeout=300)
        out = said + out
        self.assertIn(">>> still working: %s (" % self.serial("S"), out)
        rows = summary(out)
        self.assertTrue(rows[self.serial("S")][4].startswith("over the --limit (1 s); "),
                        rows[self.serial("S")])
        self.assertEqual(rows[self.serial("S")][2], "143")


class SimLab(DeployCase):
    def test_sim_with_several_profiles_serves_their_phones_at_once(self):
        env = dict(self.env(), VELQUOR_SIM_DIR=os.path.join(self.tmp, "sims"))
        run = lambda *args: subprocess.run(["sh", DEPLOY] + list(args), env=env,  # noqa: E731
                                           cwd=self.tmp, capture_output=True, text=True)
        r = run("status", "--sim", "android14,android13")
        self.assertEqual(r.returncode, 0, r.stderr)
        serial = dict(re.findall(r"made the simulated phone (\S+) \((\S+)\)", r.stderr))
        self.assertEqual({s: row[1:3] for s, row in summary(r.stdout).items()},
                         {serial["android14"]: ("14", "0"), serial["android13"]: ("13", "0")})
        for name in ("android14", "android13"):
            self.assertIn("Status: what the phone runs now", block(r.stdout, serial[name]))
            # Each row says what its phone runs, not only "done".
            self.assertRegex(summary(r.stdout)[serial[name]][4],
                             r"^\d of 4 games on ANGLE; the compositor runs \S")
        plan = run("plan", "--sim", "android14,android13")
        self.assertEqual(plan.returncode, 0, plan.stderr)
        self.assertEqual({row[4] for row in summary(plan.stdout).values()},
                         {"a run would change 4 of 7 keys"})
        # The same phones as --sim PROFILE alone reaches.
        r = run("status", "--sim", "android13")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("made the simulated phone", r.stderr)
        self.assertTrue(r.stdout.startswith("=== %s\n" % serial["android13"]), r.stdout)
        r = run("status", "--sim", "android14,android14")
        self.assertEqual(r.returncode, 1)
        self.assertIn("name each profile once", r.stderr)


class OutOfProcesses(unittest.TestCase):
    def test_a_deploy_that_cannot_start_waits_for_a_phone_to_end_or_is_a_row(self):
        # The computer has file descriptors for one deploy at a time (B waits
        # for A to end, then starts), and for none at all for C.
        served = None
        started = []

        class Child:
            def __init__(self, phone, n, work, argv, env):
                if phone.serial == "C" or served.running:
                    raise OSError(errno.EMFILE, "Too many open files")
                started.append(phone.serial)
                self.phone, self.started, self.stopped = phone, time.monotonic(), False
                self.result = os.path.join(work, "%d.json" % n)
                self.proc = types.SimpleNamespace(wait=lambda: 0)

            def status(self):
                return 0

            def output(self):
                return b"", b""

        said = []
        opts = types.SimpleNamespace(argv=["status"], jobs=None)
        phones = [types.SimpleNamespace(serial=s) for s in "ABC"]
        served = serving.Serving(Session(None, io.StringIO(), io.StringIO()), opts, phones)
        with mock.patch.object(serving, "Child", Child), \
                mock.patch.object(serving.Serving, "say", lambda s, text, **kw: said.append(text)):
            rows = served.serve()
        self.assertEqual(started, ["A", "B"])
        self.assertEqual({s: rows[s][1] for s in "ABC"}, {"A": 0, "B": 0, "C": 1})
        self.assertEqual(rows["C"][3], "not started: its deploy could not start (Too many open "
                                       "files)")
        self.assertIn(">>> B: its deploy cannot start now (Too many open files); tried again "
                      "when a phone ends\n", said)
        self.assertIn(">>> C: its deploy cannot start now (Too many open files); not served\n",
                      said)

    def test_a_phone_s_output_reaches_the_session_s_streams_byte_for_byte(self):
        # A deploy's own streams have a byte layer; a caller's text stream
        # (cli.main(argv, out, err)) may not: the same text reaches both.
        said = b"caf\xc3\xa9 \xff\n"
        for layered in (True, False):
            with self.subTest(layered=layered):
                out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8",
                                       errors="surrogateescape") if layered else io.StringIO()
                served = serving.Serving(Session(None, out, io.StringIO()),
                                         types.SimpleNamespace(argv=["status"], jobs=None), [])
                served.say(said, binary=True)
                served.say("<<< A ended\n")
                out.seek(0)
                self.assertEqual(out.read(), said.decode("utf-8", "surrogateescape") +
                                 "<<< A ended\n")


class Listing(unittest.TestCase):
    def test_the_summary_gives_why_a_phone_refused_changes(self):
        rec = {"happened": toolrun.RAN[2]}
        err = ("  at com.android.providers.settings...\n"
               "deploy: R: the phone refused to write angle_gl_driver_selection_pkgs in the run: "
               "Xiaomi phones refuse settings writes from the adb shell until you ...\n")
        # The cure is in the phone's output above; the row names the write.
        self.assertEqual(happened(2, rec, None, err),
                         "done, but the phone refused to write angle_gl_driver_selection_pkgs in "
                         "the run (the cure above)")
        for status, err in ((2, ""), (0, err)):
            self.assertEqual(happened(status, rec, None, err), rec["happened"])
        # Whatever a phone's deploy recorded, a row stays within 100 characters.
        said = happened(1, {"happened": "could not push " + "x" * 300 + " no space"}, None)
        self.assertLessEqual(len(said), 100)
        self.assertTrue(said.startswith("could not push ") and said.endswith(" ... (above)"), said)

    def test_phones_that_share_a_serial_are_set_aside_and_said_to(self):
        phones = parse_listing("List of devices attached\n"
                               "0123456789ABCDEF device model:A\n"
                               "R58M123ABC device model:B\n"
                               "0123456789ABCDEF device model:C\n")
        apart = told_apart(phones)
        self.assertEqual([p.state for p in apart],
                         [SHARED_SERIAL, "device", SHARED_SERIAL])
        rows = rows_of(apart, {"R58M123ABC": ("14", 0, "b.txt", "done")})
        self.assertEqual([r[5] for r in rows], ["skipped: %s (not served)" % SHARED_SERIAL,
                                                "done",
                                                "skipped: %s (not served)" % SHARED_SERIAL])

    def test_each_phone_s_deploy_gets_its_serial_whatever_it_starts_with(self):
        for serial in ("R58M123ABC", "-odd", "--status", "=x", "10.0.0.1:5555"):
            with self.subTest(serial=serial):
                opts = cli.parser().parse_args(child.child_words(["plan", "my.txt"], serial))
                self.assertEqual((opts.serial, opts.command.name, opts.gamelist),
                                 (serial, "plan", "my.txt"))

    def test_adb_devices_l_is_read_as_adb_prints_it(self):
        text = ("List of devices attached\n"
                "R58M123ABC             device usb:1-1 product:p1 model:Pixel_7 device:d1 "
                "transport_id:1\n"
                "192.168.1.7:5555       device product:p2 model:SM_G991B device:d2 "
                "transport_id:2\n"
                "my ph*ne ?             unauthorized usb:1-2 transport_id:3\n"
                "a-serial-longer-than-22-columns offline transport_id:4\n"
                "0123                   no permissions (missing udev rules? user is in the "
                "plugdev group); see [http://developer.android.com/tools/device.html] "
                "usb:1-3 transport_id:5\n"
                "emulator-5554\tdevice\n\n")
        self.assertEqual([tuple(p) for p in parse_listing(text)], [
            ("R58M123ABC", "device", "Pixel_7"),
            ("192.168.1.7:5555", "device", "SM_G991B"),
            ("my ph*ne ?", "unauthorized", None),
            ("a-serial-longer-than-22-columns", "offline", None),
            ("0123", "no permissions (missing udev rules? user is in the plugdev group); see "
                     "[http://developer.android.com/tools/device.html]", None),
            ("emulator-5554", "device", None),
        ])


if __name__ == "__main__":
    unittest.main()
