"""The phone lock (vqrdeploy.lock) in-process, against holders in other
processes: a live holder refuses, naming itself; a dead one is taken over
and said to be; a phone is its serial behind one adb server."""

import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from vqrdeploy.text import Failed
from vqrdeploy.phone import lock
from vqrdeploy.phone.lock import phone_lock, server_address
from vqrdeploy.session import Session

HOLDER = ("import sys\nfrom vqrdeploy.phone.lock import phone_lock\n"
          "with phone_lock(sys.argv[1], 'scripts/deploy try-angle'):\n"
          "    print('held', flush=True)\n    sys.stdin.read()\n")


class Lock(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_lock_")
        self.addCleanup(shutil.rmtree, self.tmp)
        env = {k: v for k, v in os.environ.items()
               if k not in ("ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_PORT",
                            "ANDROID_ADB_SERVER_ADDRESS")}
        self.env = dict(env, VELQUOR_LOCK_DIR=self.tmp)
        patch = mock.patch.dict(os.environ, self.env, clear=True)
        patch.start()
        self.addCleanup(patch.stop)

    def holder(self, serial, **env):
        """Another process holding the phone's lock until its input ends."""
        proc = subprocess.Popen([sys.executable, "-c", HOLDER, serial], env=dict(self.env, **env),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.stdin.close)
        self.assertEqual(proc.stdout.readline(), "held\n")
        return proc

    def take(self, serial, **kw):
        """Takes and lets go of the lock here: what it said on stderr."""
        said = io.StringIO()
        serial = Session(None, io.StringIO(), said).phone(serial)
        with phone_lock(serial, "scripts/deploy", **kw):
            # A command inside a command holds it already.
            with phone_lock(serial, "scripts/deploy status"):
                pass
        return said.getvalue()

    def test_a_live_holder_refuses_naming_itself_and_lets_go_when_done(self):
        proc = self.holder("emulator-5554")
        with self.assertRaises(Failed) as e:
            self.take("emulator-5554")
        self.assertRegex(str(e.exception), r"^emulator-5554: another deploy command is changing "
                                           r"this phone: scripts/deploy try-angle \(pid %d, "
                                           r"started [-0-9]+ [:0-9]+ UTC\); nothing was done"
                         % proc.pid)
        proc.stdin.close()
        proc.wait()
        self.assertEqual(self.take("emulator-5554"), "")

    def test_a_dead_holder_is_taken_over_and_said_to_be(self):
        proc = self.holder("R58M")
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        self.assertRegex(self.take("R58M"), r"^deploy: R58M: scripts/deploy try-angle \(pid "
                                            r"%d, .*\) ended without letting go of the phone's "
                                            r"lock; it is taken over\n$" % proc.pid)
        self.assertEqual(self.take("R58M"), "")

    def test_a_phone_is_its_serial_behind_one_adb_server_found_as_adb_finds_it(self):
        lab = {"ANDROID_ADB_SERVER_ADDRESS": "lab", "ANDROID_ADB_SERVER_PORT": "5038"}
        cases = [
            # the holder's environment; this command's environment and its
            # -H/-P; whether it is the same phone
            ({}, {}, {}, True),
            ({}, {}, {"host": "localhost", "port": 5037}, True),
            ({"ADB_SERVER_SOCKET": "tcp:lab:5037"}, {}, {}, False),
            ({"ADB_SERVER_SOCKET": "tcp:lab:5037"}, {"ADB_SERVER_SOCKET": "tcp:lab:5037"}, {},
             True),
            # -H or -P sets $ADB_SERVER_SOCKET aside.
            ({}, {"ADB_SERVER_SOCKET": "tcp:lab:5037"}, {"port": 5037}, True),
            ({"ANDROID_ADB_SERVER_PORT": "5038"}, {}, {}, False),
            # The host adb's variable names is another server's phone.
            ({"ANDROID_ADB_SERVER_ADDRESS": "lab"}, {}, {}, False),
            ({"ANDROID_ADB_SERVER_PORT": "05038"}, {}, {"port": 5038}, True),
            # What -H or -P leaves out comes from adb's variables.
            (lab, {"ANDROID_ADB_SERVER_ADDRESS": "lab"}, {"port": 5038}, True),
            (lab, {"ANDROID_ADB_SERVER_PORT": "5038"}, {"host": "lab"}, True),
            (lab, {}, {"host": "lab"}, False),
        ]
        for held, env, opts, same in cases:
            with self.subTest(held=held, env=env, opts=opts):
                proc = self.holder("192.168.1.20:5555", **held)
                with mock.patch.dict(os.environ, env):
                    server = server_address(**opts)
                try:
                    if same:
                        self.assertRaises(Failed, self.take, "192.168.1.20:5555", server=server)
                    else:
                        self.assertEqual(self.take("192.168.1.20:5555", server=server), "")
                finally:
                    proc.stdin.close()
                    proc.wait()


if __name__ == "__main__":
    unittest.main()


class HolderNamed(unittest.TestCase):
    def test_a_held_lock_never_names_a_holder_that_has_ended(self):
        # In a race for a stale lock the winner holds it before it writes its
        # name: the file still names the dead one, which must not be named.
        ended = subprocess.Popen([sys.executable, "-c", "pass"])
        ended.wait()
        for pid, said in ((os.getpid(), "scripts/deploy plan (pid %d, " % os.getpid()),
                          (ended.pid, "a deploy command that has not yet said which")):
            with self.subTest(pid=pid):
                data = json.dumps({"command": "scripts/deploy plan", "pid": pid,
                                   "started": "2026-12-17 20:00:00 UTC"})
                self.assertIn(said, str(lock.held_elsewhere("S1", data)))


class DefaultLockFolder(unittest.TestCase):
    """The default folder of locks sits where every user may write: only a
    real folder of ours that no one else may write is used."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_lockdir_")
        self.addCleanup(shutil.rmtree, self.tmp)
        env = {k: v for k, v in os.environ.items() if k != "VELQUOR_LOCK_DIR"}
        for patch in (mock.patch.dict(os.environ, env, clear=True),
                      mock.patch.object(tempfile, "tempdir", self.tmp)):
            patch.start()
            self.addCleanup(patch.stop)
        self.folder = os.path.join(self.tmp, "velquor-locks-%d" % os.getuid())

    def test_a_folder_another_user_could_have_made_is_refused(self):
        elsewhere = os.path.join(self.tmp, "elsewhere")

        def link():
            os.mkdir(elsewhere, 0o700)
            os.symlink(elsewhere, self.folder)

        def open_to_all():
            os.mkdir(self.folder)
            os.chmod(self.folder, 0o777)

        def someone_elses():
            os.mkdir(self.folder, 0o700)
            os.chown(self.folder, 65534, 65534)

        cases = [(link, "is a link"), (open_to_all, "may be written by other users")]
        if os.geteuid() == 0:
            cases.append((someone_elses, "belongs to user 65534"))
        for make, said in cases:
            with self.subTest(said):
                make()
                with self.assertRaises(Failed) as refused:
                    with phone_lock("S1", "scripts/deploy"):
                        self.fail("the lock was taken")
                self.assertIn("the folder of phone locks %s %s" % (self.folder, said),
                              str(refused.exception))
                self.assertEqual(os.listdir(os.path.realpath(self.folder)), [])
                for path in (self.folder, elsewhere):
                    if os.path.islink(path) or os.path.isfile(path):
                        os.remove(path)
                    elif os.path.isdir(path):
                        os.rmdir(path)
        # Made afresh: ours alone, and the lock works.
        with phone_lock("S1", "scripts/deploy"):
            st = os.lstat(self.folder)
            self.assertEqual((st.st_uid, st.st_mode & 0o777), (os.getuid(), 0o700))
