"""Which build of the tool a run pushes: one for the phone's ABI, from the
folders -d names, else the release build kept in the checkout (prebuilt/,
checked against its sums) unless a local build is newer."""

import hashlib
import os

from vqrdeploy.phone.adbio import adb
from vqrdeploy.text import Failed, decode, printable, printable_lines
from vqrdeploy.phone.state import RELEASE_CMDS, refuse_unserved

# The checkout: scripts/vqrdeploy/running/ is three folders below it.
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
# The release builds kept in the checkout, and their sums.
PREBUILT = os.path.join(ROOT, "prebuilt")
BUILDS = {"arm64-v8a": ("velquor64", "android-arm64"),
          "armeabi-v7a": ("velquor32", "android-armv7"),
          "armeabi": ("velquor32", "android-armv7")}


def pick_build(serial, dirs):
    """The build that runs on the phone, and the name it takes there."""
    r = adb(serial, "shell", "; ".join(["getprop ro.product.cpu.abi"] + RELEASE_CMDS))
    if r.returncode != 0:
        # A phone gone says nothing: its empty answer is no ABI.
        said = decode(r.stderr + r.stdout).strip() or "status %d" % r.returncode
        raise Failed("%s: could not read the phone's ABI: %s" % (serial, printable_lines(said)))
    abi, sdk, release = (decode(r.stdout).replace("\r", "").split("\n") + ["", ""])[:3]
    refuse_unserved(serial, sdk, release, "nothing was pushed or changed")
    abi = abi.strip()
    if abi not in BUILDS:
        raise Failed("%s: unsupported ABI '%s' (velquor runs on arm64-v8a and armeabi-v7a)"
                     % (serial, printable(abi)))
    name, preset = BUILDS[abi]
    if dirs is None:
        return default_build(serial, name, preset), name
    for d in dirs:
        if os.path.isfile(os.path.join(d, name)):
            return os.path.join(d, name), name
    raise Failed("%s: no %s build in %s; build it with: cmake --preset %s && "
                 "cmake --build --preset %s" % (serial, name, ", ".join(dirs), preset, preset))


def kept_sums():
    """name -> SHA-256 of each kept build, as prebuilt/SHA256SUMS lists them."""
    try:
        with open(os.path.join(PREBUILT, "SHA256SUMS")) as f:
            return dict(reversed(line.split()) for line in f if len(line.split()) == 2)
    except OSError:
        return {}


def default_build(serial, name, preset):
    """With no -d: the build kept in the checkout (prebuilt/), checked
    against its SHA-256, unless a local build of the name is newer; says
    which it pushes."""
    out = serial.session.out
    local = os.path.join(ROOT, "build-" + preset, name)
    kept = os.path.join(PREBUILT, name)
    if os.path.isfile(local) and not (os.path.isfile(kept) and
                                      os.path.getmtime(local) <= os.path.getmtime(kept)):
        print("build: %s (a local build, newer than prebuilt/%s)" % (local, name), file=out)
        return local
    try:
        with open(kept, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
    except OSError as e:
        raise Failed("%s: no %s build: prebuilt/%s cannot be read (%s); restore it (git checkout "
                     "prebuilt) or build one: cmake --preset %s && cmake --build --preset %s"
                     % (serial, name, name, e.strerror, preset, preset))
    if kept_sums().get(name) != digest:
        raise Failed("%s: prebuilt/%s is not the file prebuilt/SHA256SUMS names (sha256 %s), so "
                     "it is not pushed; restore it (git checkout prebuilt) or give a build with -d"
                     % (serial, name, digest))
    print("build: prebuilt/%s (kept in the checkout, sha256 %s, as prebuilt/SHA256SUMS names it)"
          % (name, digest), file=out)
    return kept
