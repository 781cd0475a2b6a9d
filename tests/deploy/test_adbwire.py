"""The simulated phones as the real adb meets them: a private server that
sees nothing of this computer's, and a phone daemon that answers adb's
shell, exec and sync services as a phone does."""

import os
import socket
import subprocess
import time
import unittest

from fixture import ADB_PATH, BINARY, DEVSIM, HOST_PATH, DeployCase, lab, spawner

from sim import adbserver


class PrivateServer(DeployCase):
    def test_the_server_sees_no_usb_phone_nor_emulator_and_lists_only_what_it_is_given(self):
        # An emulator's adb port on this computer: a server that scanned for
        # emulators would knock here (the knock waits in the backlog).
        emulator = socket.socket()
        emulator.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            emulator.bind(("127.0.0.1", 5555))
            emulator.listen(16)
            emulator.setblocking(False)
        except OSError:
            emulator.close()
            emulator = None
        if emulator:
            self.addCleanup(emulator.close)
        server = adbserver.Server.start()
        self.addCleanup(server.stop)
        self.assertEqual(server.usb_folders(), [("dev/bus/usb", []), ("sys/bus/usb", [])])
        self.attach({"A1": {"abi": "arm64-v8a", "sim": self.sim("A1")}})
        server.connect(self.serial("A1"))
        self.assertEqual(server.listed(), [(self.serial("A1"), "device")])
        # What the adb client itself prints of that server.
        self.assertEqual(server.adb("devices").stdout,
                         "List of devices attached\n%s\tdevice\n\n" % self.serial("A1"))
        if emulator:
            knocked = []
            while True:
                try:
                    knocked.append(emulator.accept()[1])
                except BlockingIOError:
                    break
            self.assertEqual(knocked, [])
            self.assertEqual(server.listed(), [(self.serial("A1"), "device")])
        # The class's server made the process's key; this one was given it,
        # made none, and keeps it where only its user reads it.
        with open(os.path.join(server.work, "server.log")) as f:
            self.assertNotIn("generate_key", f.read())
        keys = [os.path.join(s.work, ".android", "adbkey") for s in (self.server, server)]
        with open(keys[0], "rb") as first, open(keys[1], "rb") as given:
            self.assertEqual(first.read(), given.read())
        self.assertEqual([oct(os.stat(p).st_mode & 0o777) for p in (keys[1], os.path.dirname(
            keys[1]), server.work)], ["0o600", "0o700", "0o700"])

    def test_an_idle_phone_ends_though_its_server_keeps_knocking(self):
        # A kept server asks every few seconds whether its phones still
        # answer; that is no use of the phone, which ends once idle.
        folder = self.folder("I")
        lab.write_entry(folder, {"abi": "arm64-v8a", "sim": self.sim("I"), "devsim": DEVSIM,
                                 "tool": BINARY})
        phones = spawner().start([folder], idle=1)
        self.addCleanup(phones.stop)
        port = int(phones.serials[os.path.abspath(folder)].rsplit(":", 1)[1])
        deadline = time.monotonic() + 120
        while phones.proc.poll() is None and time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            except OSError:
                pass
            time.sleep(0.3)  # the knocks' own pace
        self.assertIsNotNone(phones.proc.poll(), "the idle phone still runs")

    def test_a_client_never_starts_a_server_of_its_own_for_the_private_address(self):
        port = adbserver.free_port()
        env = {"PATH": ADB_PATH + ":" + HOST_PATH, "HOME": self.tmp,
               "ADB_SERVER_SOCKET": "tcp:127.0.0.1:%d" % port}
        r = subprocess.run(["adb", "devices"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot start server on remote host", r.stderr)
        self.assertFalse(adbserver.answers(port))
        # Asked on its socket, a server that is gone is named, and a phone
        # unplugged from it is no longer there either way.
        gone = adbserver.Server(port)
        with self.assertRaisesRegex(adbserver.Failed, "port %d does not answer" % port):
            gone.listed()
        gone.disconnect("127.0.0.1:1")


class PhoneDaemon(DeployCase):
    def adb(self, *args, data=None):
        return subprocess.run(["adb", "-s", self.serial("P")] + list(args), env=self.env(),
                              input=data, capture_output=True)

    def test_shell_exec_and_sync_answer_as_a_phone_does(self):
        self.attach({"P": {"abi": "arm64-v8a", "sim": self.sim("P", "android15")}})
        cases = [
            # the shell protocol keeps the streams apart and the status
            (("shell", "echo out; echo err >&2; exit 3"), None, (3, b"out\n", b"err\n")),
            # exec: one stream for both, no status
            (("exec-out", "echo out; echo err >&2; exit 3"), None, (0, b"out\nerr\n", b"")),
            # input reaches the command, and its end is told
            (("shell", "cat; echo end"), b"a\x00b\n", (0, b"a\x00b\nend\n", b"")),
            # the phone's own tools answer
            (("shell", "getprop ro.build.version.release"), None, (0, b"15\n", b"")),
        ]
        for args, data, want in cases:
            with self.subTest(args=args):
                r = self.adb(*args, data=data)
                self.assertEqual((r.returncode, r.stdout, r.stderr), want)
        # A push keeps every byte and its mode, a pull gives them back, and
        # the phone's folder holds them: /data/local/tmp is the phone's.
        pushed = self.adb("push", BINARY, "/data/local/tmp/velquor64")
        self.assertEqual(pushed.returncode, 0, pushed.stderr)
        with open(BINARY, "rb") as f:
            self.assertEqual(self.pushed_bytes("P", "/data/local/tmp/velquor64"), f.read())
        pulled = os.path.join(self.tmp, "pulled")
        self.assertEqual(self.adb("pull", "/data/local/tmp/velquor64", pulled).returncode, 0)
        with open(BINARY, "rb") as a, open(pulled, "rb") as b:
            self.assertEqual(a.read(), b.read())
        ls = self.adb("shell", "ls /data/local/tmp; test -x /data/local/tmp/velquor64")
        self.assertEqual((ls.returncode, ls.stdout), (0, b"velquor64\n"))
        missing = self.adb("pull", "/data/local/tmp/none", pulled)
        self.assertEqual(missing.returncode, 1)
        # adb 29 says so on its standard output.
        self.assertIn(b"No such file or directory", missing.stdout)
        # What the phone was asked, as the tests read it.
        # (adb asks a stat of a missing file first, and no pull follows)
        self.assertEqual([c[2:] for c in self.calls()][-2:], [
            ["pull", "/data/local/tmp/velquor64"],
            ["shell", "ls /data/local/tmp; test -x /data/local/tmp/velquor64"]])

    def test_a_set_of_phones_forked_by_the_spawner_starts_and_ends_as_its_own(self):
        # A phone whose port is taken cannot listen: the request says so,
        # and the next set starts.
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        lab.write_entry(self.folder("T"), {"abi": "arm64-v8a", "sim": self.sim("T"),
                                           "devsim": DEVSIM, "tool": BINARY,
                                           "port": taken.getsockname()[1]})
        with self.assertRaisesRegex(lab.Failed, "did not start"):
            spawner().start([self.folder("T")])
        self.attach({"P": {"abi": "arm64-v8a", "sim": self.sim("P")}})
        r = subprocess.run(["adb", "-s", self.serial("P"), "shell", "echo up"], env=self.env(),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, "up\n"), r.stderr)
        # A stopped set is ended, and its phone listens no more.
        port = int(self.serial("P").rsplit(":", 1)[1])
        self.running[-1].stop()
        self.assertEqual(self.running[-1].proc.poll(), 0)
        deadline = time.monotonic() + 60
        while adbserver.answers(port) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertFalse(adbserver.answers(port), "the stopped phone still listens")

    def pushed_bytes(self, name, path):
        with open(os.path.join(self.folder(name), "fs", path.lstrip("/")), "rb") as f:
            return f.read()

    def test_a_large_output_comes_whole_through_flow_control(self):
        self.attach({"P": {"abi": "arm64-v8a", "sim": self.sim("P")}})
        # Several times the largest payload, so that each WRTE waits for the
        # host's OKAY before the next.
        r = self.adb("exec-out", "head -c 3000000 /dev/zero | tr '\\0' x")
        self.assertEqual((r.returncode, len(r.stdout), set(r.stdout)), (0, 3000000, {ord("x")}))

    def test_the_phone_faults_are_adbs_own_answers(self):
        phones = {"U": {"abi": "arm64-v8a", "sim": self.sim("U"), "state": "unauthorized"},
                  "O": {"abi": "arm64-v8a", "sim": self.sim("O"), "state": "offline"},
                  "F": {"abi": "arm64-v8a", "sim": self.sim("F"), "refuse_push": "No space"},
                  "L": {"abi": "arm64-v8a", "sim": self.sim("L"), "lost_on": "sleep"},
                  "M": {"abi": "arm64-v8a", "sim": self.sim("M"), "lost_mid": "sleep"}}
        serials = self.attach(phones)

        def adb(name, *args):
            return subprocess.run(["adb", "-s", serials[name]] + list(args), env=self.env(),
                                  capture_output=True, text=True)

        unauthorized = adb("U", "shell", "true")
        self.assertEqual(unauthorized.returncode, 1)
        self.assertTrue(unauthorized.stderr.startswith("error: device unauthorized.\n"),
                        unauthorized.stderr)
        self.assertEqual(adb("O", "shell", "true").stderr, "error: device offline\n")
        refused = adb("F", "push", BINARY, "/data/local/tmp/velquor64")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("remote No space", refused.stdout)
        lost = adb("L", "shell", "sleep 1")
        self.assertEqual((lost.returncode, lost.stderr), (1, "error: closed\n"))
        # Lost once the command ran: adb's shell ends with status 0 and no
        # word, and only asking for the phone tells.
        lost = adb("M", "shell", "sleep 1")
        self.assertEqual((lost.returncode, lost.stdout, lost.stderr), (0, "", ""))
        self.assertEqual(adb("M", "get-state").stderr, "error: device offline\n")


class LostMidRun(DeployCase):
    def test_a_phone_lost_while_the_tool_runs_is_no_success(self):
        sim = self.sim("A1", props={"ro.product.cpu.abi": "arm64-v8a"})
        r = self.deploy({"A1": {"abi": "arm64-v8a", "sim": sim, "output": "done\n",
                                "lost_mid": "--execute"}}, "run")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("deploy: %s: the tool did not run to its end (status 0): error: device "
                      "offline; no report of this run is shown\n" % self.serial("A1"), r.stderr)


if __name__ == "__main__":
    unittest.main()
