"""The project's version (the VERSION file) and the commit the checkout is
at, for --version and for the files deploy writes."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def number():
    try:
        with open(os.path.join(ROOT, "VERSION")) as f:
            return f.read().strip() or "unknown"
    except OSError:
        return "unknown"


def commit():
    """The checkout's commit (with "+changes" when its files differ from it),
    or "unknown" where there is no git or no repository."""
    try:
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=12", "HEAD"],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if head.returncode != 0:
            return "unknown"
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL)
    except OSError:
        return "unknown"
    return head.stdout.strip() + ("+changes" if dirty.stdout.strip() else "")


def line():
    return "velquor %s (commit %s)" % (number(), commit())
