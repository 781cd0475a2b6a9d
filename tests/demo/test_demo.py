"""scripts/demo as a user meets it (help, option errors, a game list of one's
own, --list and a run without root) and scripts/release's refusal of an NDK
folder that holds no NDK. VQR_BINARY and VQR_DEVSIM name the host builds, so
that the demo runs them instead of building."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(ROOT, "scripts", "demo")
RELEASE = os.path.join(ROOT, "scripts", "release")
BINARY = os.environ.get("VQR_BINARY", os.path.join(ROOT, "build", "velquor"))
DEVSIM = os.environ.get("VQR_DEVSIM", os.path.join(ROOT, "build", "devsim"))
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
OPTIONS = ("--profile", "--gamelist", "--show-dumps", "--list")

from sim import lab, profile as profiles, runner, simdevice  # noqa: F401


class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_demo_test_")
        os.chmod(self.tmp, 0o755)
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C",
               "VQR_BINARY": BINARY, "VQR_DEVSIM": DEVSIM}
        # Compiled Python goes where the test run keeps it, not beside the modules.
        env.update({k: os.environ[k] for k in ("PYTHONPYCACHEPREFIX",) if k in os.environ})
        env.update(extra)
        return env

    def demo(self, *args, env=None, prefix=()):
        return subprocess.run(list(prefix) + [DEMO] + list(args), capture_output=True, text=True,
                              env=env or self.env(), cwd=self.tmp, timeout=300)

    def failing_tools(self):
        """A PATH on which cmake and unshare fail, as where neither works."""
        fake = os.path.join(self.tmp, "fake")
        os.makedirs(fake, exist_ok=True)
        for tool in ("cmake", "unshare"):
            with open(os.path.join(fake, tool), "w") as f:
                f.write("#!/bin/sh\necho '%s: not here' >&2\nexit 1\n" % tool)
            os.chmod(os.path.join(fake, tool), 0o755)
        return fake + ":" + os.environ.get("PATH", "/usr/bin:/bin")

    def nobody_or_skip(self):
        if shutil.which("setpriv") is None or os.geteuid() != 0:
            self.skipTest("needs root and setpriv to run the demo as another user")
        reach = ["sh", "-c", 'test -r "$1" && test -x "$2" && test -x "$3"', "-",
                 os.path.join(ROOT, "scripts", "vqrdeploy", "demo.py"), BINARY, DEVSIM]
        if subprocess.run(NOBODY + reach).returncode != 0:
            self.skipTest("the checkout or the build cannot be read by another user")
        return NOBODY

    def test_help_describes_the_users_options_and_exits_0(self):
        for flag in ("--help", "-h"):
            r = self.demo(flag)
            self.assertEqual(r.returncode, 0, r.stderr)
            for option in OPTIONS:
                self.assertIn(option, r.stdout)
            self.assertNotIn("devsim", r.stdout.lower())
            self.assertNotIn("inside", r.stdout)

    def test_a_wrong_option_or_value_is_named_in_one_line(self):
        cases = [
            (["--bogus"], "--bogus", "--help"),
            (["--profile"], "--profile", "--help"),
            (["--profile", "android99"], "android99", "--list"),
            (["--gamelist", "/nonexistent/games.txt"], "/nonexistent/games.txt", "readable"),
        ]
        for args, named, pointer in cases:
            with self.subTest(args=args):
                r = self.demo(*args, env=self.env(PATH=self.failing_tools()))
                self.assertNotEqual(r.returncode, 0)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("demo: "), r.stderr)
                self.assertIn(named, r.stderr)
                self.assertIn(pointer, r.stderr)

    def test_list_needs_no_root_no_build_and_no_namespace(self):
        prefix = ()
        if shutil.which("setpriv") and os.geteuid() == 0:
            prefix = NOBODY
        env = {"PATH": self.failing_tools(), "LANG": "C"}
        r = self.demo("--list", env=env, prefix=prefix)
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = [line.split()[0] for line in r.stdout.splitlines()]
        self.assertEqual(listed, profiles.names())

    def test_without_a_namespace_the_demo_says_so_in_one_line(self):
        r = self.demo("--profile", "android13", env=self.env(PATH=self.failing_tools()))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertIn("unshare -r -m", r.stderr)

    def test_own_game_list_on_a_profile_named_in_another_case(self):
        games = os.path.join(self.tmp, "my games.txt")
        with open(games, "w") as f:
            f.write("# mine\ncom.example.angle\nnot a package\ncom.my.newgame\n")
        r = self.demo("--profile", "ANDROID14", "--gamelist", games)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Device (android14)", r.stdout)
        self.assertIn("[!] gamelist.txt line 3 skipped: not a package name", r.stdout)
        self.assertIn(" Total Games        : 2\n", r.stdout)
        # The game the device has never seen counts as Vulkan (the device has
        # an updatable driver), so it is opted in with the ANGLE game.
        self.assertIn("games without figures: com.my.newgame\n", r.stdout)
        self.assertIn("setting  updatable_driver_production_opt_in_apps\n"
                      "  before: (unset)\n  after:  com.my.newgame,com.example.angle\n", r.stdout)

    def test_a_collected_file_runs_as_the_phone_it_was_collected_from(self):
        # --sim keeps its phone and server running: ended with the test.
        self.addCleanup(lab.stop_kept, self.tmp)
        collect = subprocess.run([os.path.join(ROOT, "scripts", "deploy"), "collect", "--sim",
                                  "android14", "-o", "phone.txt"], capture_output=True, text=True,
                                 env=self.env(), cwd=self.tmp, timeout=300)
        self.assertEqual(collect.returncode, 0, collect.stderr)
        runs = [self.demo("--profile", name) for name in ("android14", "phone.txt")]
        for r in runs:
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(runs[1].stdout, r"Device \(phone\.txt\): collected from "
                                         r"127\.0\.0\.1:\d+ on ")

        def shown(out):
            return re.sub(r"(?m)^ Date .*$", "", out.split("== game list", 1)[1])
        self.assertEqual(shown(runs[1].stdout), shown(runs[0].stdout))
        with open(os.path.join(self.tmp, "cut.txt"), "w") as f:
            f.write("velquor-collect 1; taken T; serial S\n")
        r = self.demo("--profile", "cut.txt")
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertEqual(r.stderr, "demo: cut.txt line 1: the file ends with no '= end' line: it "
                                   "is cut short; collect it again; nothing was made\n")

    def test_phone_text_from_a_collected_file_reaches_the_terminal_escaped(self):
        from vqrdeploy.fieldkit import fileformat
        with open(os.path.join(ROOT, "tests", "deploy", "phones", "android14-xiaomi.txt"),
                  "rb") as f:
            c = fileformat.read(f.read())
        esc = "\x1b]0;owned\x07\x1b[2J"
        parts = dict(c.parts)
        listing = next(label for label in parts if label.startswith("if [ -f "))
        for label, text in (("getprop ro.product.cpu.abi 2>/dev/null", "arm" + esc + "\n"),
                            (listing, parts[listing].text + "# com.x" + esc + "\n")):
            parts[label] = fileformat.Part(text, 0)
        path = os.path.join(self.tmp, "odd.txt")
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(fileformat.write(c.taken, c.serial, parts))
        r = self.demo("--profile", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("\x1b", r.stdout + r.stderr)
        self.assertIn("the phone's ABI is arm\\x1b]0;owned\\x07\\x1b[2J", r.stdout)
        self.assertIn("com.x\\x1b]0;owned", r.stdout)

    def test_a_user_other_than_root_runs_the_demo(self):
        prefix = self.nobody_or_skip()
        if subprocess.run(prefix + ["unshare", "-r", "-m", "true"],
                          capture_output=True).returncode != 0:
            self.skipTest("this host allows no unprivileged user namespaces")
        r = self.demo("--profile", "android12-prerelease-driver", prefix=prefix)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("[+] VQR applied for Android 12. Log: /sdcard/tapu_vqr.log", r.stdout)
        self.assertIn('"12L"', r.stdout)
        self.assertIn("after:  skiavkthreaded\n", r.stdout)

    def test_a_fresh_checkout_says_what_it_builds_and_a_closed_pipe_ends_it_quietly(self):
        # A copy without a build, and a cmake that leaves the tests' builds.
        copy = os.path.join(self.tmp, "checkout")
        for part in ("facts", "scripts", "sim"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(copy, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        fake = os.path.join(self.tmp, "bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "cmake"), "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = --build ]; then mkdir -p build && '
                    'cp "$TOOL" "$DEVSIM" build/; fi\n')
        os.chmod(os.path.join(fake, "cmake"), 0o755)
        env = {"PATH": fake + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C",
               "TOOL": BINARY, "DEVSIM": DEVSIM}
        demo = os.path.join(copy, "scripts", "demo")
        r = subprocess.run([demo, "--profile", "android14"], capture_output=True, text=True,
                           env=env, cwd=self.tmp, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "demo: building the host tool and the simulated device in "
                         "%s for the demo (once; it takes a minute or so)\n"
                         % os.path.join(copy, "build"))
        # The default phone's dumps fill the pipe long before the demo ends.
        r = subprocess.run(["sh", "-c", '"$0" --show-dumps | head -n 1', demo],
                           capture_output=True, text=True, env=env, cwd=self.tmp, timeout=300)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("Device (default)"), r.stdout)


class Release(unittest.TestCase):
    def test_a_folder_without_an_ndk_is_named_and_no_output_is_left(self):
        with tempfile.TemporaryDirectory(prefix="vqr_release_test_") as tmp:
            empty = os.path.join(tmp, "not-an-ndk")
            os.mkdir(empty)
            missing = os.path.join(tmp, "missing-ndk")
            for var, folder in (("ANDROID_NDK", missing), ("ANDROID_NDK_HOME", empty)):
                with self.subTest(var=var, folder=folder):
                    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), var: folder}
                    r = subprocess.run([RELEASE, "dist"], capture_output=True, text=True,
                                       env=env, cwd=tmp, timeout=60)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertIn("%s=%s" % (var, folder), r.stderr)
                    self.assertIn("developer.android.com/ndk/downloads", r.stderr)
                    self.assertNotIn("CMake", r.stderr)
                    self.assertFalse(os.path.lexists(os.path.join(tmp, "dist")))


if __name__ == "__main__":
    unittest.main()
