"""The private mount namespace the simulated device runs in, for root and for
any other user where the host allows unprivileged user namespaces.

The simulated device bind-mounts its own folders over /data/local/tmp and
/sdcard (runner.run), which need to exist as mount points. A user who is
not root cannot make them on the host, so inside the namespace the process
moves into a private root that holds them:

    if not namespace.available():
        print("prog: " + namespace.UNAVAILABLE, file=sys.stderr)
    namespace.run_inside([sys.executable, "-m", MODULE, work, ...])
    # then, in MODULE (sim/replay.py is the one that does this):
    namespace.private_root(work)
    runner.run(...)

or, for a process that serves commands from the private root (a simulated
phone's daemon does), namespace.unshare_mounts() then private_root(work).

Nothing is made or mounted on the host itself, and every mount goes away
with the namespace."""

import ctypes
import os
import subprocess

UNAVAILABLE = ("the simulated device needs a private mount namespace: run as root, or on a host "
               "that allows unprivileged user namespaces (unshare -r -m)")


def unshare_cmd():
    """The command prefix that starts a program alone in a new mount
    namespace whose mounts do not propagate; a user other than root also gets
    a new user namespace (-r), in which it is root."""
    cmd = ["unshare", "-m", "--propagation", "private"]
    return cmd if os.geteuid() == 0 else cmd[:1] + ["-r"] + cmd[1:]


def available():
    """Whether unshare_cmd() can start a program here."""
    try:
        return subprocess.run(unshare_cmd() + ["true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def run_inside(argv, **kwargs):
    """subprocess.run of the argument list argv in a new namespace."""
    return subprocess.run(unshare_cmd() + list(argv), **kwargs)


MOUNT_POINTS = ("sdcard", "data/local/tmp")
# An Android userland takes the place of /system (and, from Android 10, of
# /apex and /linkerconfig), so that /system/bin/sh is Android's own. $1 names
# the userland; runner.py and the stand-in adb's phone shell share it.
USERLAND_DIRS = ("system", "apex", "linkerconfig")
# What an Android userland's programs are given beside a phone's own
# environment, for the emulator's sake: every ARM program there, the shell's
# children too, is a qemu-user process started through binfmt_misc with the
# program's environment. qemu keeps a record for each 4 KiB page the program
# maps, and Android 13's C library maps some 10 GB at every start; asked to
# put its heap on huge pages, the host's C library under qemu takes a tenth of
# the page faults and half the time to start each program. Bionic does not
# read the variable, so the programs run as they would without it.
EMULATOR_ENV = {"GLIBC_TUNABLES": "glibc.malloc.hugetlb=1"}
MOUNT_USERLAND = ('for d in %s; do if [ -d "$1/$d" ]; then mount --bind "$1/$d" "/$d" || exit 125; '
                  'fi; done' % " ".join(USERLAND_DIRS))


MS_BIND = 0x1000
MS_REC = 0x4000
_libc = ctypes.CDLL(None, use_errno=True)


def _mount(source, target, fstype=None, flags=0):
    """mount(2) itself: a private root takes some twenty mounts, and a
    mount(8) process for each made every command on a simulated phone slow."""
    if _libc.mount(os.fsencode(source), os.fsencode(target),
                   os.fsencode(fstype) if fstype else None, flags, None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "mount %s on %s: %s" % (source, target, os.strerror(err)))


CLONE_NEWNS = 0x20000
MS_PRIVATE = 0x40000


def unshare_mounts():
    """Moves this process (root, or root of a user namespace) into a mount
    namespace of its own whose mounts do not reach its parent's."""
    if _libc.unshare(CLONE_NEWNS) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "unshare: %s" % os.strerror(err))
    if _libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "mount --make-rprivate /: %s" % os.strerror(err))


def bind(source, target):
    _mount(source, target, flags=MS_BIND | MS_REC)


def tmpfs(target):
    _mount("vqr-root", target, "tmpfs")


def _fill(src, dst, needs):
    """Makes the tmpfs folder dst show what the host folder src holds, each
    entry bound in, except where a path of needs (relative, as lists of
    names) is missing: its first folder is then filled the same way on a
    tmpfs of its own, so that the host's folder is never written."""
    heads = {}
    for need in needs:
        heads.setdefault(need[0], []).append(need[1:])
    for name in os.listdir(src):
        s, d = os.path.join(src, name), os.path.join(dst, name)
        if name in heads and (os.path.islink(s) or not os.path.isdir(s)):
            continue
        if os.path.islink(s):
            os.symlink(os.readlink(s), d)
        elif os.path.isdir(s):
            os.mkdir(d)
            missing = [n for n in heads.get(name, [])
                       if n and not os.path.isdir(os.path.join(s, *n))]
            if missing:
                tmpfs(d)
                _fill(s, d, missing)
            else:
                _mount(s, d, flags=MS_BIND | MS_REC)
        else:
            with open(d, "w"):
                pass
            _mount(s, d, flags=MS_BIND)
    for name, rests in heads.items():
        for rest in rests:
            os.makedirs(os.path.join(dst, name, *rest), exist_ok=True)


def private_root(work, more=()):
    """Called inside the namespace: moves this process into a root that shows
    the host's folders, plus /sdcard and /data/local/tmp (and the folders of
    more, such as "system") for the simulated device to mount over. work: a
    folder of the caller's, reachable inside, that holds the new root's
    tmpfs. The working folder stays the same."""
    top = os.path.join(work, "root")
    os.mkdir(top)
    tmpfs(top)
    _fill("/", top, [p.split("/") for p in MOUNT_POINTS + tuple(more)])
    cwd = os.getcwd()
    os.chroot(top)
    os.chdir(cwd)
