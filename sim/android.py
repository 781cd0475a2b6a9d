"""Android userlands for the phone builds: a working copy of a userland
(its linker, bionic, sh and toybox) and the binfmt_misc entries that let its
ARM programs start as children of the binary under test.

    python3 sim/android.py prepare SRC DEST

copies the userland SRC to DEST, once, turning back into symbolic links the
links that reached us as small text files holding their target (toybox's
applet links, the runtime APEX links of Android 13)."""

import os
import shutil
import sys

BINFMT = "/proc/sys/fs/binfmt_misc"
LINK_TEXT_MAX = 255
STAMP = ".velquor-userland"


def _link_target(path, root):
    """The target a stored-as-text link names, or None for an ordinary file."""
    if os.path.islink(path) or os.path.getsize(path) > LINK_TEXT_MAX:
        return None
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        return None
    if not text or any(c in text for c in "\0\n\r\t ") or not text.isprintable():
        return None
    if text.startswith("/"):
        where = os.path.join(root, text.lstrip("/"))
    else:
        where = os.path.join(os.path.dirname(path), text)
    return text if os.path.lexists(where) else None


def prepare(src, dest):
    """Copies SRC to DEST with its links restored; returns how many were, or
    None when DEST was prepared before."""
    stamp = os.path.join(dest, STAMP)
    if os.path.exists(stamp):
        return None
    if os.path.exists(dest):
        shutil.rmtree(dest)
    tmp = dest + ".tmp"
    if os.path.exists(tmp):
        shutil.rmtree(tmp)
    shutil.copytree(src, tmp, symlinks=True)
    restored = 0
    for dirpath, _dirs, files in os.walk(tmp):
        os.chmod(dirpath, 0o755)
        for name in files:
            path = os.path.join(dirpath, name)
            target = _link_target(path, tmp)
            if target is not None:
                os.remove(path)
                os.symlink(target, path)
                restored += 1
    with open(os.path.join(tmp, STAMP), "w") as f:
        f.write("%d links restored from %s\n" % (restored, os.path.abspath(src)))
    os.rename(tmp, dest)
    return restored


def ensure_binfmt():
    """Registers qemu-aarch64 and qemu-arm with binfmt_misc where missing,
    with the F flag so that the interpreter also serves inside namespaces.
    Returns a reason when that cannot be done, else None."""
    if not os.path.exists(os.path.join(BINFMT, "register")):
        os.makedirs(BINFMT, exist_ok=True)
        mounted = os.system("mount -t binfmt_misc binfmt_misc %s 2>/dev/null" % BINFMT) == 0
        if not mounted and not os.path.exists(os.path.join(BINFMT, "register")):
            return "binfmt_misc cannot be mounted"
    for arch in ("aarch64", "arm"):
        entry = os.path.join(BINFMT, "qemu-" + arch)
        if os.path.exists(entry):
            with open(entry) as f:
                if f.readline().strip() != "enabled":
                    return "the binfmt_misc entry qemu-%s is disabled" % arch
            continue
        conf = "/usr/lib/binfmt.d/qemu-%s.conf" % arch
        if not os.path.exists(conf):
            return "%s is missing: install qemu-user-binfmt" % conf
        with open(conf) as f:
            rule = f.read().strip()
        rule = rule.rsplit(":", 1)[0] + ":OPF"
        try:
            with open(os.path.join(BINFMT, "register"), "w") as f:
                f.write(rule)
        except FileExistsError:
            # The two userlands are prepared at once; the other one's
            # registration of the same entry came first.
            if not os.path.exists(entry):
                raise
    return None


def main(argv):
    if len(argv) == 4 and argv[1] == "prepare":
        n = prepare(argv[2], argv[3])
        why = ensure_binfmt()
        if why:
            print("android: %s" % why, file=sys.stderr)
            return 1
        print("android: %s ready (%s)" % (
            argv[3], "prepared before" if n is None else "%d links restored" % n))
        return 0
    print("usage: android.py prepare SRC DEST", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
