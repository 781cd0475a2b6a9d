"""Inputs that real phones and real users produce: lines as editors leave
them, and signals in the middle of a run."""

import os
import signal

from harness import (OPT_IN_13, OPT_OUT_13, PKGS, SUMMARY, VALGRIND, VALUES, VULKAN, DeviceTest,
                     gpu_record, not_in_userlands, props, report, slow_first_call)

BEFORE = {PKGS: "com.gl.a", VALUES: "angle", OPT_IN_13: "com.old.app"}


def typical_gpu():
    return (gpu_record("com.gl.a", 1, 0, release=14) + gpu_record("com.gl.b", 0, 0, release=14) +
            gpu_record("com.vk.c", 0, 1, release=14))


class GameListLines(DeviceTest):
    CLEAN = "com.gl.a\ncom.gl.b\ncom.vk.c\n"

    def outcome(self, gamelist):
        dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=typical_gpu(), settings=BEFORE)
        r = self.run_tool(dev, gamelist)
        return (r.status, r.stdout, r.stderr, r.commands, r.settings, r.props, r.log_masked)

    @not_in_userlands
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


class Signals(DeviceTest):
    """A hang-up, as from a dropped adb connection or a closed terminal, does
    not stop a run; Ctrl-C and SIGTERM do."""

    WHOLE = [
        ["settings", "put", "global", PKGS, "com.gl.a,com.gl.b"],
        ["settings", "put", "global", VALUES, "angle,angle"],
        ["am", "force-stop", "com.gl.b"],
        ["settings", "put", "global", PKGS, "com.gl.a,com.gl.b"],
        ["settings", "put", "global", VALUES, "angle,native"],
        ["settings", "put", "global", OPT_IN_13, "com.vk.c,com.gl.a,com.gl.b"],
        ["settings", "delete", "global", OPT_OUT_13],
    ]

    def run_signalled(self, sig):
        """A typical run, with sig sent to its whole process group while the
        first ANGLE write is under way."""
        dev = self.device(props=props("14"), gfxinfo=VULKAN, gpu=typical_gpu(), settings=BEFORE)
        sent = []

        def send(proc):
            os.killpg(proc.pid, sig)
            sent.append([c for c in dev.calls() if c[1] == "settings"])

        r = self.run_tool(dev, "com.gl.a\ncom.gl.b\ncom.vk.c\n",
                          while_running=slow_first_call(dev, "settings", 1500, then=send))
        self.assertEqual(sent, [[[-20] + self.WHOLE[0]]], "the signal came during the first write")
        return r

    def test_hang_up_during_a_settings_write_does_not_stop_the_run(self):
        r = self.run_signalled(signal.SIGHUP)
        self.assertEqual((r.status, r.stdout, r.stderr), (0, SUMMARY % 14, ""))
        self.assertEqual([c for c in r.commands if c[0] in ("settings", "am")], self.WHOLE)
        self.assertEqual(r.settings, {PKGS: "com.gl.a,com.gl.b", VALUES: "angle,native",
                                      OPT_IN_13: "com.vk.c,com.gl.a,com.gl.b"})
        self.assertEqual(r.log_masked, report(14, 3, 1, 1, "mali", "skiavkthreaded (Applied)"))

    def test_interrupt_or_terminate_stops_the_run_where_it_is(self):
        if VALGRIND:
            self.skipTest("a process ended by a signal leaves no valgrind summary to check")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                r = self.run_signalled(sig)
                self.assertEqual((r.status, r.stdout), (-sig, ""))
                self.assertEqual([c for c in r.commands if c[0] in ("settings", "am")],
                                 self.WHOLE[:1])
                self.assertEqual(r.settings, BEFORE, "the write under way was cut off")
                self.assertEqual(r.log, "", "the report was emptied and never written")
