"""--sim FILE replays what collect took: every bundled profile's phone
plans and runs the same from its collected file, and the phones kept in
tests/deploy/phones plan as their .plan files say."""

import io
import os
import shutil
import tempfile
import unittest

from fixture import BACKEND, BINARY, DEVSIM, SETTING_KEYS, lab, profiles, runner, simdevice
from test_collect import plan_core

from vqrdeploy import cli
from vqrdeploy.fieldkit import fileformat, replayphone
from vqrdeploy.simulated import simphone
from vqrdeploy.fieldkit.kitparts import read_parts
from vqrdeploy.commands.plan import changes
from vqrdeploy.running.predict import predict
from vqrdeploy.session import Session


class RoundTrip(unittest.TestCase):
    """On every profile's simulated phone, its collected file replays with
    the same plan (what the phone reads, and the run on it predicted), and a
    run on the replay writes what it writes on the phone. In-process, as
    plan, collect and --sim do it, each phone a simulated phone of --sim
    that the real adb reaches through --sim's private server."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_roundtrip_")
        self.addCleanup(shutil.rmtree, self.tmp)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        self.addCleanup(lab.stop_kept, self.tmp)
        # Every adb call names --sim's server; one that did not would find none.
        os.environ.update(VELQUOR_SIM_DIR=self.tmp, ADB_SERVER_SOCKET="tcp:127.0.0.1:1")

    def plan(self, name):
        """The phone's folder, its serial and its plan."""
        said = io.StringIO()
        serial, builds, adb = simphone.attach(said, name, BINARY, DEVSIM)
        serial = Session(adb, io.StringIO(), said).phone(serial)
        before, r, source = predict(serial, None, BINARY, DEVSIM)[:3]
        stopped = [c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]]
        return (os.path.dirname(builds), serial,
                (before, changes(before, r), stopped, source, r["status"], r["console"]))

    def run_on(self, folder):
        """What the tool's run writes on the simulated phone in that folder."""
        dev = simdevice.Device.open(os.path.join(folder, "sim"))
        gamelist = simdevice.form_at(os.path.join(folder, "fs", "data/local/tmp/gamelist.txt"))
        r = runner.run(BINARY, dev, DEVSIM, gamelist=gamelist, merged=True)
        return r.status, {k: r.settings.get(k) for k in SETTING_KEYS}, r.props.get(BACKEND)

    def test_every_profile_plans_and_runs_the_same_from_its_collected_file(self):
        for name in profiles.names():
            with self.subTest(profile=name):
                phone, serial, planned = self.plan(name)
                path = os.path.join(self.tmp, name + ".txt")
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(fileformat.write("T", serial, read_parts(serial)))
                replay, _, replayed = self.plan(path)
                self.assertNotEqual(replay, phone)
                self.assertEqual(replayed, planned)
                ran = self.run_on(replay)
                self.assertEqual(ran[0], 0, ran)
                # Every profile's run writes something, so two runs that
                # wrote nothing cannot pass for the same.
                self.assertTrue(any(ran[1].values()) or ran[2], ran)
                # Whether the phone refuses the shell's writes is not in the
                # file (it could be learnt only by writing): the replay takes
                # them, as stock Android does.
                if not profiles.load(name).get("settings_refused"):
                    self.assertEqual(ran, self.run_on(phone))


PHONES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "phones")


class KeptPhones(unittest.TestCase):
    """The phones kept in tests/deploy/phones: each collected file plans on
    its replay as its .plan file says (the plan's output without its === line,
    the report's date and the time the statistics were read)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_phones_")
        self.addCleanup(shutil.rmtree, self.tmp)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        self.addCleanup(lab.stop_kept, self.tmp)
        os.environ.update(VELQUOR_SIM_DIR=self.tmp, VQR_BINARY=BINARY, VQR_DEVSIM=DEVSIM,
                          ADB_SERVER_SOCKET="tcp:127.0.0.1:1")

    def test_each_kept_phone_plans_as_its_plan_file_says(self):
        names = sorted(f[:-4] for f in os.listdir(PHONES) if f.endswith(".txt"))
        self.assertGreaterEqual(len(names), 4)
        for name in names:
            with self.subTest(phone=name):
                c, made, _ = replayphone.load(os.path.join(PHONES, name + ".txt"))
                self.assertEqual(c.warnings + made.warnings, [])
                out = io.StringIO()
                status = cli.main(["plan", "--sim", os.path.join(PHONES, name + ".txt")], out,
                                  io.StringIO())
                self.assertEqual(status, 0)
                with open(os.path.join(PHONES, name + ".plan")) as f:
                    self.assertEqual(plan_core(out.getvalue()), f.read())
