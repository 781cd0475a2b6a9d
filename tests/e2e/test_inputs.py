"""Inputs that real phones and real users produce: a game list that is not a
plain file, lines as editors leave them, and a hang-up in the middle of a run."""

import os
import signal
import time

from harness import (OPT_IN_13, OPT_OUT_13, PKGS, PROBE_CALLS, SUMMARY, VALUES, VULKAN,
                     DeviceTest, gpu_record, light, props, report)

NOT_REGULAR = ("Gagal buka /data/local/tmp/gamelist.txt\n"
               "[!] gamelist.txt must be a regular file (not a link, folder, pipe or device)\n")
BEFORE = {PKGS: "com.gl.a", VALUES: "angle", OPT_IN_13: "com.old.app"}


def typical_gpu():
    return (gpu_record("com.gl.a", 1, 0, release=14) + gpu_record("com.gl.b", 0, 0, release=14) +
            gpu_record("com.vk.c", 0, 1, release=14))


class GameListFile(DeviceTest):
    @light
    def test_only_a_regular_file_is_read(self):
        secret = os.path.join(self.root, "root-only")
        with open(secret, "w") as f:
            f.write("com.secret.value\n")
        # A pipe with no writer and an endless device once held the run up for
        # good; the timeout only keeps a regression from hanging the suite.
        for kind in (("LINK", secret), ("LINK", "/dev/zero"), ("LINK", "/nonexistent"), "FIFO",
                     "DIR", "DEVICE"):
            with self.subTest(kind=kind):
                dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=typical_gpu(),
                                  settings=BEFORE)
                r = self.run_tool(dev, kind, log_before="old report\n", timeout=300)
                self.assertEqual((r.status, r.stdout, r.stderr), (1, "", NOT_REGULAR))
                self.assertEqual(r.commands, PROBE_CALLS)
                self.assertEqual(r.settings, BEFORE)
                self.assertEqual(r.log, "", "the report is emptied, as for an empty list")
                with open(secret) as f:
                    self.assertEqual(f.read(), "com.secret.value\n")


class GameListLines(DeviceTest):
    CLEAN = "com.gl.a\ncom.gl.b\ncom.vk.c\n"

    def outcome(self, gamelist):
        dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=typical_gpu(), settings=BEFORE)
        r = self.run_tool(dev, gamelist)
        return (r.status, r.stdout, r.stderr, r.commands, r.settings, r.props, r.log_masked)

    def test_blanks_byte_order_mark_and_overlong_comments_change_nothing(self):
        clean = self.outcome(self.CLEAN)
        self.assertEqual(clean[:3], (0, SUMMARY % 14, ""))
        self.assertEqual(clean[4], {PKGS: "com.gl.a,com.gl.b", VALUES: "angle,native",
                                    OPT_IN_13: "com.vk.c,com.gl.a,com.gl.b"})
        self.assertEqual(clean[6], report(14, 3, 1, 1, "mali", "skiavkthreaded (Applied)"))
        cases = [
            ("trailing spaces and tabs", "com.gl.a  \ncom.gl.b\t\ncom.vk.c \t \n"),
            ("CR LF after trailing blanks", "com.gl.a \r\ncom.gl.b\t\r\ncom.vk.c\r\n"),
            ("byte order mark", "\ufeffcom.gl.a\ncom.gl.b\ncom.vk.c\n"),
            ("byte order mark before a comment", "\ufeff# my games\n" + self.CLEAN),
            ("overlong comment", "#" + "=" * 158 + "com.evil.app\n" + self.CLEAN),
            ("overlong indented comment", "\t# " + "x" * 300 + "\n" + self.CLEAN),
        ]
        for name, gamelist in cases:
            with self.subTest(name):
                self.assertEqual(self.outcome(gamelist), clean)


class HangUp(DeviceTest):
    def test_hang_up_during_a_settings_write_does_not_stop_the_run(self):
        whole = [
            ["settings", "put", "global", PKGS, "com.gl.a,com.gl.b"],
            ["settings", "put", "global", VALUES, "angle,angle"],
            ["am", "force-stop", "com.gl.b"],
            ["settings", "put", "global", PKGS, "com.gl.a,com.gl.b"],
            ["settings", "put", "global", VALUES, "angle,native"],
            ["settings", "put", "global", OPT_IN_13, "com.vk.c,com.gl.a,com.gl.b"],
            ["settings", "delete", "global", OPT_OUT_13],
        ]
        dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=typical_gpu(), settings=BEFORE,
                          delay_ms={"settings": 1500})
        sent = []

        def hang_up(proc):
            # As a dropped adb connection or a closed terminal does: SIGHUP to
            # the whole process group, while the first ANGLE write is under way.
            while proc.poll() is None:
                writes = [c for c in dev.calls() if c[1] == "settings"]
                if writes:
                    os.killpg(proc.pid, signal.SIGHUP)
                    sent.append(len(writes))
                    return
                time.sleep(0.05)

        r = self.run_tool(dev, "com.gl.a\ncom.gl.b\ncom.vk.c\n", while_running=hang_up)
        self.assertEqual(sent, [1], "the hang-up came during the first write")
        self.assertEqual((r.status, r.stdout, r.stderr), (0, SUMMARY % 14, ""))
        self.assertEqual([c for c in r.commands if c[0] in ("settings", "am")], whole)
        self.assertEqual(r.settings, {PKGS: "com.gl.a,com.gl.b", VALUES: "angle,native",
                                      OPT_IN_13: "com.vk.c,com.gl.a,com.gl.b"})
        self.assertEqual(r.log_masked, report(14, 3, 1, 1, "mali", "skiavkthreaded (Applied)"))
