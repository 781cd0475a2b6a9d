"""scripts/deploy's help and usage errors, in-process through
vqrdeploy.cli.main: each error says what is wrong and ends with status 2;
none reaches a phone (no adb on PATH, and a program started fails the test)."""

import ast
import contextlib
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from vqrdeploy import cli


def started(*args, **kwargs):
    raise AssertionError("a usage error started a program: %r" % (args[:1],))


class UsageErrors(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vqr_usage_")
        self.addCleanup(shutil.rmtree, self.tmp)
        patches = [mock.patch.dict(os.environ, {"PATH": self.tmp}),
                   mock.patch.object(subprocess, "Popen", started)]
        for p in patches:
            p.start()
            self.addCleanup(p.stop)

    def main(self, args):
        """cli.main(args): its exit status and what it wrote on stderr and stdout."""
        err, out = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            try:
                status = cli.main(args)
            except SystemExit as e:
                status = e.code
        return status, err.getvalue(), out.getvalue()

    def test_help_gives_each_option_one_line(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag):
                status, err, out = self.main([flag])
                self.assertEqual((status, err), (0, ""))
                options = out.split("\noptions:\n", 1)[1].rstrip("\n").split("\n")
                self.assertTrue(all(re.match(r"  -", line) for line in options), options)
                for option in ("--plan", "--restore FILE", "--status", "--games", "--try-angle",
                               "-s SERIAL", "-d DIR", "-b DIR", "--force", "--wait SECONDS",
                               "--sim PROFILE", "--restart-ui", "--yes", "--timeout SEC",
                               "-H HOST", "-P PORT", "--jobs N"):
                    self.assertRegex(out, r"\n  %s +\S" % re.escape(option))
                self.assertRegex(out, r"\n  GAMELIST +\S.*\n\noptions:")

    def test_each_usage_error_says_what_is_wrong_and_reaches_no_phone(self):
        folder = self.tmp
        pipe = os.path.join(self.tmp, "pipe")
        os.mkfifo(pipe)
        seconds = "--wait takes a number of seconds above 0"
        for args, said in (
                (["--restore"], "argument --restore: expected at least one argument"),
                (["--restore", "f", "--plan"], "argument --plan: not allowed with argument "
                                               "--restore"),
                # As a pattern that matches two files gives them.
                (["--restore", "f", "list"], "--restore takes one backup file, and 2 were "
                                             "given"),
                (["--games", "list"], "--games takes no game list"),
                (["--force"], "--force goes with --restore"),
                (["--plan", "--force"], "--force goes with --restore"),
                (["--wait", "5"], "--wait goes with --try-angle"),
                (["--plan", "--wait", "5"], "--wait goes with --try-angle"),
                (["--try-angle", "--wait", "0"], seconds),
                (["--try-angle", "--wait", "-1"], seconds),
                (["--try-angle", "--wait", "nan"], seconds),
                (["--try-angle", "--wait", "inf"], seconds),
                (["--try-angle", "--wait", "1e308"], seconds + ", at most 3600 (an hour)"),
                (["--try-angle", "--wait", "3601"], seconds + ", at most 3600 (an hour)"),
                (["--try-angle", "--wait", "soon"], "argument --wait: invalid float value: "
                                                    "'soon'"),
                (["--yes"], "--yes goes with --restart-ui"),
                (["--status", "--timeout", "5"], "--timeout goes with --restart-ui"),
                (["--restart-ui", "--timeout", "0"], "--timeout takes a number of seconds above 0"),
                (["--restart-ui", "--timeout", "inf"], "--timeout takes a number of seconds "
                                                       "above 0"),
                (["--restart-ui", "list"], "--restart-ui takes no game list"),
                (["a", "b"], "unrecognized arguments: b"),
                (["--plan", "-x"], "unrecognized arguments: -x"),
                (["--bogus"], "unrecognized arguments: --bogus"),
                (["--pla"], "unrecognized arguments: --pla"),
                ([folder], "GAMELIST %s is a folder; give a game list file" % folder),
                ([pipe], "GAMELIST %s is not a regular file; give a game list file" % pipe),
                (["/no/such/list"], "GAMELIST /no/such/list not found; give a game list file"),
                (["--sim", ""], "--sim '' names no simulated phone"),
                (["--sim", "android14", "-d", folder], "-d goes with a real phone: --sim pushes "
                                                       "the host build"),
                (["-s", ""], "-s '' names no phone"),
                (["-P", "0"], "argument -P: -P takes a port number, 1 to 65535"),
                (["-P", "65536"], "argument -P: -P takes a port number, 1 to 65535"),
                (["-P", "lab"], "argument -P: -P takes a port number, 1 to 65535"),
                (["--jobs", "0"], "argument --jobs: --jobs takes a number of phones, 1 or more"),
                (["--jobs", "all"], "argument --jobs: --jobs takes a number of phones, 1 or "
                                    "more")):
            with self.subTest(args=args):
                status, err, out = self.main(args)
                self.assertEqual((status, out), (2, ""))
                self.assertRegex(err, r"^usage: scripts/deploy (?s:.*)\nscripts/deploy: error: ")
                line = err.split("\n")[-2]
                self.assertTrue(line.startswith("scripts/deploy: error: " + said), err)
                self.assertTrue(line.endswith("; scripts/deploy --help shows every option"), err)
                self.assertEqual(os.listdir(self.tmp), ["pipe"])


if __name__ == "__main__":
    unittest.main()


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PACKAGES = ("facts", "sim", os.path.join("scripts", "vqrdeploy"),
            os.path.join("scripts", "vqrdeploy", "commands"))


class Layout(unittest.TestCase):
    def test_every_module_is_on_the_map_its_imports_run_one_way_and_it_reads_at_once(self):
        with open(os.path.join(ROOT, "docs", "layout.md")) as f:
            mapped = set(re.findall(r"(?m)^ +(\w+\.py) ", f.read()))
        # The imports that may not be: sim takes nothing of the host side,
        # facts nothing of ours.
        banned = {"facts": r"^\s*(from|import) (sim|vqrdeploy)\b",
                  "sim": r"^\s*(from|import) vqrdeploy\b"}
        for package in PACKAGES:
            folder = os.path.join(ROOT, package)
            for name in sorted(os.listdir(folder)):
                if not name.endswith(".py") or name == "__init__.py":
                    continue
                with self.subTest(module=os.path.join(package, name)):
                    self.assertIn(name, mapped, "docs/layout.md does not name it")
                    with open(os.path.join(folder, name)) as f:
                        text = f.read()
                    if package in banned:
                        self.assertIsNone(re.search(banned[package], text, re.M))
                    # Sizes a reader takes in at once.
                    self.assertLessEqual(text.count("\n"), 280)
                    for node in ast.walk(ast.parse(text)):
                        if isinstance(node, ast.FunctionDef):
                            self.assertLessEqual(node.end_lineno - node.lineno + 1, 70,
                                                 node.name)


class Version(unittest.TestCase):
    def test_version_names_the_project_s_version_and_the_checkout_s_commit(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaises(SystemExit) as ended:
            cli.main(["--version", "--plan"])
        self.assertEqual(ended.exception.code, 0)
        with open(os.path.join(ROOT, "VERSION")) as f:
            number = f.read().strip()
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True,
                              text=True)
        commit = r"[0-9a-f]{12}(\+changes)?" if head.returncode == 0 else "unknown"
        self.assertRegex(out.getvalue(), r"^velquor %s \(commit %s\)\n$" % (re.escape(number),
                                                                          commit))
        if head.returncode == 0:
            self.assertTrue(head.stdout.startswith(out.getvalue().split()[3][:12]))


def slug(heading):
    """The anchor a heading gets, as the project's host renders Markdown."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


class Docs(unittest.TestCase):
    def test_every_link_of_the_readme_and_the_docs_resolves(self):
        pages = [os.path.join(ROOT, "README.md")] + sorted(
            os.path.join(ROOT, "docs", n) for n in os.listdir(os.path.join(ROOT, "docs"))
            if n.endswith(".md"))
        anchors = {}
        for page in pages:
            with open(page) as f:
                text = re.sub(r"(?ms)^```.*?^```", "", f.read())
            anchors[os.path.realpath(page)] = {slug(h) for h in re.findall(r"(?m)^#+ (.*)$", text)}
        for page in pages:
            with open(page) as f:
                text = re.sub(r"(?ms)^```.*?^```", "", f.read())
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue  # a web address
                with self.subTest(page=os.path.relpath(page, ROOT), link=target):
                    path, _, anchor = target.partition("#")
                    full = os.path.realpath(os.path.join(os.path.dirname(page), path)
                                            if path else page)
                    self.assertTrue(os.path.exists(full), "no such file")
                    if anchor:
                        self.assertIn(anchor, anchors.get(full, set()), "no such heading")
        # The README is one screen and a few more, not a manual.
        with open(pages[0]) as f:
            self.assertLessEqual(len(f.read().split("\n")), 250)

