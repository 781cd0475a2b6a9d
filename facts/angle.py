"""Who gives an app ANGLE, and which updatable driver settings are read, on
each release, by API level (ro.build.version.sdk: 12L is release "12" with
API 32, which the release string alone cannot tell from 12). An app's
process reads all of it once, when it starts."""

import re

# Android 9 (API 28) has no ANGLE: no angle_* setting exists and its loader
# cannot load ANGLE.
FIRST_ANGLE_API = 29
# The updatable driver's settings took new names with Android 12 (API 31).
RENAMED_DRIVER_API = 31
# 12L to 14 ask the game mode (its useAngle) where the pair says "default";
# 12L even where it says "native". From 15 the game mode is not asked.
GAME_MODE_APIS = (32, 34)
GAME_MODE_OVER_NATIVE_API = 32
# 16 asks ro.hardware.egl first: at "angle" every app gets ANGLE and no
# ANGLE setting is read. Before 16 the same value makes ANGLE the system's
# own GLES driver: the settings are read, but every app runs on an ANGLE
# whatever they say (a per-app "native" is that driver).
EGL_FIRST_API = 36
ALL_ANGLE = "angle_gl_driver_all_angle"
# 10 to 14 as first released load ANGLE for an app only from an ANGLE
# package on the phone (an app handling this action); without one, an app
# set to angle, or every app under angle_gl_driver_all_angle, gets the native
# driver. From 14 QPR1 (which the release string cannot tell) and on 15 and
# 16, the system's own ANGLE libraries serve where no package does.
ANGLE_PACKAGE_ACTION = "android.app.action.ANGLE_FOR_ANDROID"
PACKAGE_ONLY_APIS = (29, 34)
# Settings.Global.getInt from Android 12: a number as Java's Integer.parseInt
# reads one (10 and 11 compare the text with "1").
JAVA_INT = re.compile(r"[+-]?[0-9]+")


def driver_settings(api):
    """The updatable driver's settings the release reads, in the order it
    applies them (all apps, opt-out, prerelease opt-in, opt-in, deny list,
    allow list); none before Android 10, where ro.gfx.driver.0 serves every
    non-system app with no list read."""
    if api < FIRST_ANGLE_API:
        return ()
    if api < RENAMED_DRIVER_API:
        return ("game_driver_all_apps", "game_driver_opt_out_apps",
                "game_driver_prerelease_opt_in_apps", "game_driver_opt_in_apps",
                "game_driver_blacklist", "game_driver_whitelist")
    return ("updatable_driver_all_apps", "updatable_driver_production_opt_out_apps",
            "updatable_driver_prerelease_opt_in_apps",
            "updatable_driver_production_opt_in_apps", "updatable_driver_production_denylist",
            "updatable_driver_production_allowlist")


def driver_lists(api):
    """(the opt-in list, the opt-out list) under the names the release reads
    (before Android 10, which reads neither, the names 10 and 11 read)."""
    names = driver_settings(max(api, FIRST_ANGLE_API))
    return names[3], names[1]


def all_angle_on(value, api):
    """Whether angle_gl_driver_all_angle puts every app on ANGLE."""
    value = value or ""
    if api < RENAMED_DRIVER_API:
        return value == "1"
    return bool(JAVA_INT.fullmatch(value)) and int(value) == 1


def decide(api, word, all_angle, egl_angle, mode_angle):
    """What Android does about ANGLE for an app whose word in the ANGLE pair
    is `word` (angle, native, default, or ignored where the lists differ in
    length): (the word Android acts on, or "none" before ANGLE; what overrides
    or may override it, or None)."""
    if api < FIRST_ANGLE_API:
        return "none", "no ANGLE before Android 10"
    if egl_angle and api >= EGL_FIRST_API:
        return "angle", "ro.hardware.egl=angle: every app gets ANGLE; no ANGLE setting is read"
    if egl_angle:
        return "angle", ("ro.hardware.egl=angle: the system GLES driver is ANGLE, so every app "
                         "runs on an ANGLE whatever the pair says")
    if all_angle_on(all_angle, api):
        return "angle", "%s=1: every app on ANGLE, whatever the pair says" % ALL_ANGLE
    if mode_angle and game_mode_asked(api, word):
        return word, "its game mode may choose ANGLE (a mode of it has Use Angle:true)"
    return word, None


def game_mode_asked(api, word):
    """Whether the game's mode decides where the pair's word is `word` (and
    the settings before it in decide() gave no ANGLE)."""
    first, last = GAME_MODE_APIS
    asked = ("default", "ignored") + (("native",) if api == GAME_MODE_OVER_NATIVE_API else ())
    return first <= api <= last and word in asked
