"""The host build of the tool and of the simulated device's tools, which the
demo, the plan, the trial and the simulated phones run: found, or built when
missing. VQR_BINARY names a ready tool and VQR_DEVSIM the simulated device
beside it (the tests' builds); VQR_DEVSIM alone is the stand-in adb's own and
does not stop a build."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
NEEDS = "install CMake and a C++17 compiler (Debian: apt-get install cmake g++)"


class Failed(Exception):
    """No host build could be had; the text says why and what to do."""


def _ready(tool, devsim):
    return os.access(tool, os.X_OK) and os.access(devsim, os.X_OK)


def host_build(say, purpose):
    """(tool, devsim), absolute. Before a build, which takes a minute on a
    fresh checkout, say(text) is told what is built and for what (purpose)."""
    binary, devsim = os.environ.get("VQR_BINARY"), os.environ.get("VQR_DEVSIM")
    if binary:
        if not (devsim and _ready(binary, devsim)):
            raise Failed("VQR_BINARY and VQR_DEVSIM must both name built programs (now %r and "
                         "%r); unset VQR_BINARY to build in %s" % (binary, devsim, BUILD))
        return os.path.abspath(binary), os.path.abspath(devsim)
    tool, devsim = os.path.join(BUILD, "velquor"), os.path.join(BUILD, "devsim")
    if _ready(tool, devsim):
        return tool, devsim
    say("building the host tool and the simulated device in %s for %s (once; it takes a "
        "minute or so)" % (BUILD, purpose))
    for cmd in (["cmake", "--preset", "host"],
                ["cmake", "--build", "--preset", "host", "-j%d" % (os.cpu_count() or 1),
                 "--target", "velquor", "devsim"]):
        try:
            r = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.DEVNULL)
        except OSError as e:
            raise Failed("cannot start %s: %s; %s" % (cmd[0], e.strerror, NEEDS))
        if r.returncode != 0:
            raise Failed("%s failed (above); %s, then see docs/testing.md for what the build "
                         "needs" % (" ".join(cmd), NEEDS))
    if not _ready(tool, devsim):
        raise Failed("the build left no velquor and devsim in %s; run cmake --build --preset "
                     "host and look at what it says" % BUILD)
    return tool, devsim
