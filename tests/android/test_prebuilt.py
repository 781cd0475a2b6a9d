"""The phone builds kept in the checkout (prebuilt/) are the release step's
own output, byte for byte: the release files this run built from the same
sources with the NDK must equal them, and SHA256SUMS must name them.

VQR_ANDROID_BINARIES names the builds, separated by colons; the release
files are those named velquor64 and velquor32 under a build-release folder."""

import hashlib
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PREBUILT = os.path.join(HERE, "..", "..", "prebuilt")
NAMES = ("velquor64", "velquor32")
BUILT = {os.path.basename(b): b for b in os.environ.get("VQR_ANDROID_BINARIES", "").split(":")
         if os.path.basename(os.path.dirname(b)) == "build-release"}


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Prebuilt(unittest.TestCase):
    def test_the_kept_builds_are_this_run_s_release_builds_and_their_sums(self):
        self.assertEqual(sorted(BUILT), sorted(NAMES), "no release builds named: %s" % BUILT)
        for name in NAMES:
            with self.subTest(name):
                kept, built = read(os.path.join(PREBUILT, name)), read(BUILT[name])
                self.assertTrue(kept == built, "prebuilt/%s differs from the release build %s: "
                                "update it with scripts/release prebuilt" % (name, BUILT[name]))
        sums = read(os.path.join(PREBUILT, "SHA256SUMS")).decode()
        self.assertEqual(sums, "".join("%s  %s\n" % (hashlib.sha256(read(
            os.path.join(PREBUILT, n))).hexdigest(), n) for n in NAMES))


if __name__ == "__main__":
    unittest.main()
