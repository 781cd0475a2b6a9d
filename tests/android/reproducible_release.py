"""The release files rebuild bit for bit: two checkouts of the same sources at
different paths, each built by scripts/release under its own host name and
with the NDK reached through a different path, give the same velquor64,
velquor32 and SHA256SUMS, and name none of those folders or host names.

VQR_SOURCE is the checkout whose tracked files are copied; ANDROID_NDK the
NDK. Runs as root: each build gets its own host name in a UTS namespace."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("VQR_SOURCE", "")
NDK = os.environ.get("ANDROID_NDK", "")
RELEASED = ("velquor64", "velquor32", "SHA256SUMS")
UNSTRIPPED = ("build-android-arm64/velquor64", "build-android-armv7/velquor32")


def copy_tracked(source, dest):
    """The checkout's tracked files as they are now, as a fresh clone of them
    would hold them; from unpacked sources, all but the build folders."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(source, dest, symlinks=True, ignore=lambda folder, names: [
            n for n in names if folder == source and (n.startswith("build") or n == ".git")])
        return
    for name in listed.stdout.decode().split("\0"):
        if not name:
            continue
        target = os.path.join(dest, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=False)


class Build:
    def __init__(self, root, checkout, ndk, host):
        self.checkout = os.path.join(root, checkout)
        self.ndk = os.path.join(root, ndk)
        self.host = host
        self.out = os.path.join(self.checkout, "dist")

    def run(self):
        copy_tracked(SOURCE, self.checkout)
        os.makedirs(os.path.dirname(self.ndk), exist_ok=True)
        os.symlink(NDK, self.ndk)
        env = {k: v for k, v in os.environ.items() if k != "ANDROID_NDK_HOME"}
        env["ANDROID_NDK"] = self.ndk
        return subprocess.run(
            ["unshare", "--uts", "sh", "-c", 'hostname "$1" && exec scripts/release "$2"',
             "sh", self.host, self.out],
            cwd=self.checkout, env=env, capture_output=True, text=True)

    def files(self):
        return [os.path.join(self.out, n) for n in RELEASED] + \
               [os.path.join(self.checkout, n) for n in UNSTRIPPED]


class ReproducibleRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vqr-release-")
        cls.builds = [Build(cls.tmp.name, "one/velquor", "ndk", "vqr-release-host-one"),
                      Build(cls.tmp.name, "second/clone/of/velquor-elsewhere",
                            "tools/android-ndk-r22", "vqr-release-host-two")]
        cls.failed = []
        toolchain = os.path.join(NDK, "build/cmake/android.toolchain.cmake")
        if not SOURCE or not os.path.isfile(toolchain):
            cls.failed.append("VQR_SOURCE must name the checkout and ANDROID_NDK the NDK (%r, %r)"
                              % (SOURCE, NDK))
            return
        for build in cls.builds:
            done = build.run()
            if done.returncode != 0:
                cls.failed.append("%s: exit %d\n%s%s" % (build.checkout, done.returncode,
                                                        done.stdout, done.stderr))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.failed, [])

    def test_two_checkouts_give_the_same_release_files(self):
        one, two = self.builds
        for name in RELEASED:
            with self.subTest(name):
                with open(os.path.join(one.out, name), "rb") as f:
                    a = f.read()
                with open(os.path.join(two.out, name), "rb") as f:
                    b = f.read()
                at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                self.assertTrue(a == b, "%s differs from byte %d on (%d and %d bytes)"
                                % (name, at, len(a), len(b)))

    def test_files_name_no_build_folder_ndk_folder_or_host(self):
        # The unstripped builds too: their debug info is what the build id
        # of the released files is a hash of.
        marks = [self.tmp.name, os.path.realpath(NDK)] + [b.host for b in self.builds]
        for build in self.builds:
            for path in build.files():
                with open(path, "rb") as f:
                    data = f.read()
                for mark in marks:
                    with self.subTest(path=path, mark=mark):
                        at = data.find(mark.encode())
                        self.assertTrue(at < 0, "named at byte %d" % at)


if __name__ == "__main__":
    unittest.main(verbosity=2)
