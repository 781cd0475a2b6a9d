"""The facts package's rules of who gives an app ANGLE and which driver
settings each release reads, one case per fact of the platform's sources,
each named by its fact."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

from facts import angle, releases  # noqa: E402

API_9, API_10, API_11, API_12, API_12L, API_13, API_14, API_15, API_16 = \
    28, 29, 30, 31, 32, 33, 34, 35, 36


class Angle(unittest.TestCase):
    def test_who_decides_angle_release_by_release(self):
        # (fact, api, the pair's word, angle_gl_driver_all_angle, egl is angle,
        #  a game mode uses ANGLE, the word Android acts on, whether it says why)
        cases = [
            ("Android 9 has no ANGLE, whatever is set", API_9, "angle", "1", False, True,
             "none", True),
            ("the pair decides from 10", API_10, "angle", None, False, False, "angle", False),
            ("10 and 11 take only the text 1", API_11, "default", "01", False, False,
             "default", False),
            ("from 12 all_angle is read as a number", API_12, "native", "01", False, False,
             "angle", True),
            ("all_angle is not a number", API_13, "native", " 1", False, False, "native", False),
            ("12L's game mode beats native", API_12L, "native", None, False, True, "native", True),
            ("13's native beats the game mode", API_13, "native", None, False, True,
             "native", False),
            ("14 asks the game mode where the pair says default", API_14, "default", None,
             False, True, "default", True),
            ("14 asks it where the pair is ignored", API_14, "ignored", None, False, True,
             "ignored", True),
            ("12 has no game mode", API_12, "default", None, False, True, "default", False),
            ("15 no longer asks the game mode", API_15, "default", None, False, True,
             "default", False),
            ("before 16 egl=angle is the system driver: every app on an ANGLE", API_15,
             "native", None, True, False, "angle", True),
            ("16 reads ro.hardware.egl first: no setting read", API_16, "native", "0", True,
             False, "angle", True),
            ("16 without egl=angle: the pair", API_16, "native", None, False, True,
             "native", False),
        ]
        for fact, api, word, all_angle, egl, mode, acts, why in cases:
            with self.subTest(fact):
                got, said = angle.decide(api, word, all_angle, egl, mode)
                self.assertEqual((got, said is not None), (acts, why), said)

    def test_driver_settings_by_release(self):
        self.assertEqual(angle.driver_settings(API_9), ())
        for api, prefix in ((API_10, "game_driver_"), (API_11, "game_driver_"),
                            (API_12, "updatable_driver_"), (API_16, "updatable_driver_")):
            with self.subTest(api=api):
                names = angle.driver_settings(api)
                self.assertEqual(len(names), 6)
                self.assertTrue(all(n.startswith(prefix) for n in names), names)
                opt_in, opt_out = angle.driver_lists(api)
                self.assertEqual((opt_in, opt_out), (names[3], names[1]))
                self.assertTrue(opt_in.endswith("opt_in_apps") and opt_out.endswith("opt_out_apps"))
        # Android 9 reads none; a run writes the names 10 and 11 read there.
        self.assertEqual(angle.driver_lists(API_9), angle.driver_lists(API_10))


class ApiLevel(unittest.TestCase):
    def test_the_api_level_is_the_sdk_and_a_preview_is_the_newest(self):
        cases = [
            ("12L is release 12 with API 32", "32", "12", 32),
            ("the sdk is read first", "33", "13", 33),
            ("the release string without an sdk", "", "8.1.0", 27),
            ("a preview build's code name: the newest", "35", "Baklava", releases.NEWEST_API),
            ("a phone that says neither: the newest", "", "", releases.NEWEST_API),
        ]
        for fact, sdk, release, api in cases:
            with self.subTest(fact):
                self.assertEqual(releases.api_level(sdk, release), api)


if __name__ == "__main__":
    unittest.main()
