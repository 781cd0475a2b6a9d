"""scripts/deploy's help and usage errors, in-process through
vqrdeploy.cli.main: each error says what is wrong and ends with status 2;
none reaches a phone (no adb on PATH, and a program started fails the test)."""

import ast
import importlib.util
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

    def test_help_lists_the_commands_and_each_command_gives_only_its_options(self):
        status, err, out = self.main(["--help"])
        self.assertEqual((status, err), (0, ""))
        for name in ("run", "plan", "restore", "status", "games", "try-angle", "collect",
                     "restart-ui"):
            self.assertRegex(out, r"\n    %s\s+\S" % name)
        # Every command takes the phone options; the others only where they mean something.
        shared = ["-s SERIAL", "-H HOST", "-P PORT", "--sim PROFILE"]
        each = ["--limit SEC", "--jobs N"]
        tool = ["-d DIR", "-b DIR"]
        own = {"run": each + tool + ["GAMELIST"], "plan": each + ["GAMELIST"],
               "restore": ["FILE", "--force"], "status": each + ["GAMELIST"], "games": each,
               "try-angle": each + tool + ["--wait SECONDS", "GAMELIST"],
               "collect": each + ["-o FILE", "--redact", "GAMELIST"],
               "restart-ui": each + ["--yes", "--timeout SEC"]}
        every = {o for options in own.values() for o in options}
        for name, options in own.items():
            for flag in ("--help", "-h"):
                with self.subTest(command=name, flag=flag):
                    status, err, out = self.main([name, flag])
                    self.assertEqual((status, err), (0, ""))
                    self.assertTrue(out.startswith("usage: scripts/deploy %s " % name), out)
                    lines = out.split("\noptions:\n", 1)[1].rstrip("\n").split("\n")
                    self.assertTrue(all(re.match(r"  -", line) for line in lines), lines)
                    for option in shared + options:
                        self.assertRegex(out, r"\n  %s +\S" % re.escape(option))
                    for option in every - set(options):
                        self.assertNotRegex(out, r"\n  %s +\S" % re.escape(option))

    def test_no_command_lists_the_commands_and_changes_nothing(self):
        status, err, out = self.main([])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("\n    plan ", err)
        self.assertTrue(err.endswith("scripts/deploy: give a command, such as 'scripts/deploy "
                                     "plan'; nothing was changed\n"), err)

    def test_each_usage_error_says_what_is_wrong_and_reaches_no_phone(self):
        folder = self.tmp
        pipe = os.path.join(self.tmp, "pipe")
        os.mkfifo(pipe)
        listed = os.path.join(self.tmp, "games.txt")
        with open(listed, "w") as f:
            f.write("com.example.game\n")
        seconds = "--wait takes a number of seconds above 0"
        top = ""  # the error is the top level's, naming no command
        for args, command, said in (
                # The forms of before the commands were words, and a bare list.
                (["--plan"], top, "--plan is a command now, not an option: scripts/deploy plan "
                                  "[options]; nothing was changed"),
                (["--sim", "android14", "--restore", "f"], top,
                 "--restore is a command now, not an option: scripts/deploy restore"),
                (["-s", "X", "plan"], top, "options go after the command: scripts/deploy "
                                           "COMMAND -s ...; nothing was changed"),
                ([listed], top, "%s names no command; to run the tool with this game list: "
                                "scripts/deploy run %s; nothing was changed" % (listed, listed)),
                (["bogus"], top, "argument COMMAND: invalid choice: 'bogus'"),
                (["restore"], "restore", "the following arguments are required: FILE"),
                # As a pattern that matches two files gives them.
                (["restore", "f", "list"], "restore", "restore takes one backup file, and 2 "
                                                      "were given"),
                (["games", "list"], "games", "unrecognized arguments: list"),
                (["plan", "--force"], "plan", "--force goes with restore, not with plan"),
                (["status", "--wait", "5"], "status", "--wait goes with try-angle, not with "
                                                      "status"),
                (["plan", "-d", folder], "plan", "-d goes with run and try-angle, not with plan"),
                (["try-angle", "--wait", "0"], "try-angle", seconds),
                (["try-angle", "--wait", "-1"], "try-angle", seconds),
                (["try-angle", "--wait", "nan"], "try-angle", seconds),
                (["try-angle", "--wait", "inf"], "try-angle", seconds),
                (["try-angle", "--wait", "1e308"], "try-angle",
                 seconds + ", at most 3600 (an hour)"),
                (["try-angle", "--wait", "3601"], "try-angle", seconds + ", at most 3600 (an hour)"),
                (["try-angle", "--wait", "soon"], "try-angle",
                 "argument --wait: invalid float value: 'soon'"),
                (["run", "--yes"], "run", "--yes goes with restart-ui, not with run"),
                (["restart-ui", "--timeout", "0"], "restart-ui",
                 "--timeout takes a number of seconds above 0"),
                (["restart-ui", "--timeout", "inf"], "restart-ui",
                 "--timeout takes a number of seconds above 0"),
                (["restart-ui", "list"], "restart-ui", "unrecognized arguments: list"),
                (["run", "a", "b"], "run", "unrecognized arguments: b"),
                (["plan", "-x"], "plan", "unrecognized arguments: -x"),
                (["run", "--bogus"], "run", "unrecognized arguments: --bogus"),
                (["run", "--sim", "android14", "--jo", "1"], "run",
                 "unrecognized arguments: --jo"),
                (["run", folder], "run", "GAMELIST %s is a folder; give a game list file" % folder),
                (["plan", pipe], "plan",
                 "GAMELIST %s is not a regular file; give a game list file" % pipe),
                (["status", "/no/such/list"], "status",
                 "GAMELIST /no/such/list not found; give a game list file"),
                (["plan", "--sim", ""], "plan", "--sim '' names no simulated phone"),
                (["run", "--sim", "android14", "-d", folder], "run",
                 "-d goes with a real phone: --sim pushes the host build"),
                (["status", "--sim", "android14", "-P", "5037"], "status",
                 "-H and -P name a real phone's adb server"),
                (["run", "-s", ""], "run", "-s '' names no phone"),
                (["games", "-P", "0"], "games", "argument -P: -P takes a port number, 1 to 65535"),
                (["run", "-P", "65536"], "run", "argument -P: -P takes a port number, 1 to 65535"),
                (["run", "-P", "lab"], "run", "argument -P: -P takes a port number, 1 to 65535"),
                (["plan", "--jobs", "0"], "plan",
                 "argument --jobs: --jobs takes a number of phones, 1 or more"),
                (["run", "--jobs", "all"], "run",
                 "argument --jobs: --jobs takes a number of phones, 1 or more")):
            with self.subTest(args=args):
                prog = "scripts/deploy" + (" " + command if command else "")
                status, err, out = self.main(args)
                self.assertEqual((status, out), (2, ""))
                self.assertRegex(err, r"^usage: %s (?s:.*)\n%s: error: " % (prog, prog))
                line = err.split("\n")[-2]
                self.assertTrue(line.startswith("%s: error: %s" % (prog, said)), err)
                self.assertTrue(line.endswith("; %s --help shows %s" % (
                    prog, "its options" if command else "the commands")), err)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["games.txt", "pipe"])

if __name__ == "__main__":
    unittest.main()


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# Every package of ours, found: a new one needs no line here.
PACKAGES = [os.path.relpath(top, ROOT)
            for base in ("facts", "sim", os.path.join("scripts", "vqrdeploy"))
            for top, _dirs, files in os.walk(os.path.join(ROOT, base)) if "__init__.py" in files]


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


    def test_every_benchmark_script_loads_what_it_names(self):
        # The benchmarks run by hand (scripts/bench), not in this suite: a
        # module or name they use that was moved or renamed shows here.
        folder = os.path.join(ROOT, "bench")
        for name in sorted(n for n in os.listdir(folder) if n.endswith(".py")):
            with self.subTest(script=name):
                found = importlib.util.spec_from_file_location("bench_" + name[:-3],
                                                               os.path.join(folder, name))
                found.loader.exec_module(importlib.util.module_from_spec(found))


class Version(unittest.TestCase):
    def test_version_names_the_project_s_version_and_the_checkout_s_commit(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaises(SystemExit) as ended:
            cli.main(["--version", "plan"])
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

