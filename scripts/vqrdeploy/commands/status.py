"""status: what a phone runs now for each game, and whether the render
engine property is in use. It only reads the phone, in one adb call."""

from collections import namedtuple

from facts.angle import ANGLE_PACKAGE_ACTION, GAME_MODE_OVER_NATIVE_API, PACKAGE_ONLY_APIS
from facts.releases import api_level
from facts.renderengine import accepted_backends, before_qpr3_only
from vqrdeploy.shown import table
from vqrdeploy.text import printable
from vqrdeploy.command import Command
from vqrdeploy.running.listcheck import read_list
from vqrdeploy.phone.state import (LIST_FILE_CMD, LIST_TYPE_CMD, PACKAGES_CMD, read_tool_view,
                                   unserved)
from vqrdeploy.android.engine import backend_kind, engine_of
from vqrdeploy.android.gpurecords import tool_record
from vqrdeploy.android.rules import (ALL_ANGLE, BACKEND_PROP, FIRST_ANGLE_RELEASE, PKGS, VALUES,
                                     android_angle, android_split, driver_keys, game_mode_angle,
                                     installed_packages, release_number, split_status)

# Only the render engine's header (or, for the old GLES engine, the line its
# section opens with) crosses the connection, not the whole compositor dump.
# One pattern: Android 9's toybox grep prints nothing when given two -e.
ENGINE_CMD = ("dumpsys SurfaceFlinger 2>/dev/null | grep -E '^ *-+RE[- ]|EGL implementation' "
              "| head -n 4")
# The driver package's name is known only on the phone, so it stays there.
DRIVER_CMD = 'd="$(getprop ro.gfx.driver.0)"; if [ -n "$d" ]; then pm path "$d" 2>/dev/null; fi'
# Where the pair does not decide: the setting that puts every app on ANGLE,
# and the games whose modes may choose ANGLE.
ANGLE_CMDS = ["settings get global %s 2>/dev/null" % ALL_ANGLE,
              "dumpsys game 2>/dev/null | grep '^\\[Name:'"]


# What the table says of a game's ANGLE: the column's text, the word
# Android acts on, and a note where the pair does not decide alone (None).
Choice = namedtuple("Choice", "shown word why")


def angle_choice(pkg, state, api, angle_out, egl_angle):
    """The ANGLE column of a game, and its note: a Choice."""
    all_angle, games = (text.strip() for text in angle_out)
    word, why = android_angle(pkg, api, state[("setting", PKGS)], state[("setting", VALUES)],
                              all_angle, egl_angle, game_mode_angle(games, pkg))
    if word == "none":
        return Choice("none (no ANGLE before Android 10)", word, None)
    if why and why.startswith("ro.hardware.egl"):
        # Said once, on the device line.
        return Choice("angle (system driver)", word, None)
    if word == "ignored":
        return Choice("ignored: the two lists differ in length", word, why)
    if why is None:
        return Choice(word, word, None)
    return Choice("angle (all apps)" if why.startswith(ALL_ANGLE) else "%s (game mode)" % word,
                  word, why)


def driver_list(pkg, state, release):
    if release < FIRST_ANGLE_RELEASE:
        return "none read"
    opt_in_key, opt_out_key = driver_keys(release)
    opt_in = pkg in android_split(state[("setting", opt_in_key)])
    opt_out = pkg in android_split(state[("setting", opt_out_key)])
    if opt_out:
        return "opt-out, also opt-in" if opt_in else "opt-out"
    return "opt-in" if opt_in else "neither"


def record_text(fields, count, release):
    if release < 13:
        said = "recorded (no ANGLE flag before Android 13)"
    else:
        said = "ANGLE in use" if fields.get("angleInUse") == "1" else "not on ANGLE"
        if release >= 14 and fields.get("createdVulkanSwapchain") == "1":
            said += ", Vulkan"
    return said + (" (last of %d records)" % count if count > 1 else "")


def meaning(choice, fields, release, egl_angle):
    """What it means where the choice and the record disagree, else None
    (where the system's own driver is ANGLE, its record does not tell)."""
    if egl_angle:
        return None
    on_angle = choice == "angle"
    if choice == "angle" and fields is None:
        return ("chosen angle, no record: not started since the statistics were last "
                "collected; the choice applies from its next start")
    if fields is None or release < 13:
        return None
    if release >= 14 and fields.get("createdVulkanSwapchain") == "1":
        return "draws with Vulkan: the ANGLE choice concerns only its GLES use" if (
            choice == "angle") else None
    recorded = fields.get("angleInUse") == "1"
    if choice == "angle" and not recorded:
        return ("chosen angle, record not on ANGLE: the choice applies from its next start "
                "(if it has started since, ANGLE did not load for it)")
    if recorded and not on_angle:
        chosen = "default (pair ignored)" if choice.startswith("ignored") else choice
        return ("chosen %s, record on ANGLE: from a start before this choice (the flag stays "
                "until the statistics are next collected), or ANGLE was picked for it another "
                "way; the choice applies from its next start" % chosen)
    return None


def engine_running(engine_out):
    """(kind as engine_of names it, the words for the engine the compositor runs)."""
    kind, named = engine_of(engine_out.split("\n"))
    return kind, {None: "an engine its dump does not name",
                  "old GLES": "the GLES engine (no RE header)",
                  "Skia": "a Skia engine (its RE header does not say GL or Vulkan)"}.get(
                      kind, "Skia %s, as its RE header says" % named)


def engine_lines(value, engine_out, release, started_with=False):
    """The property beside the engine the compositor runs. started_with: the
    compositor is known to have started since the property was set (a
    restart just made); otherwise a matching engine may be the device's
    default, which the compositor ran before any run set the property."""
    kind, runs = engine_running(engine_out)
    out = ["%s: %s; the compositor runs %s" % (BACKEND_PROP, printable(value or "(unset)"), runs)]
    accepted = accepted_backends(release)
    if value is None:
        out.append("  unset: the compositor runs the device's default")
    elif before_qpr3_only(release, value):
        out.append("  taken by 14 before QPR3 only; from QPR3 (which the release string cannot "
                   "tell apart) 14 takes %s and the compositor runs the device's default"
                   % " ".join(accepted))
    elif value not in accepted:
        out.append("  ignored: this release takes %s; the compositor runs the device's default"
                   % (" ".join(accepted) or "no value"))
    elif kind is None:
        out.append("  cannot tell whether it is in use")
    elif backend_kind(value, release) != kind:
        out.append("  waits for the compositor's next start (root can restart it; a reboot "
                   "clears the property)")
    elif not started_with:
        out.append("  the compositor runs it, as far as the header shows%s: it may be the "
                   "device's default, run since before the property was set (the compositor "
                   "reads it only when it starts; root can restart it: restart-ui)"
                   % ("" if release >= 16 else " (not whether threaded%s)" % (
                       ", nor GL or Vulkan" if kind == "Skia" else "")))
    elif release >= 16:
        out.append("  in use (from Android 16 every engine runs threaded)")
    else:
        out.append("  in use as far as the header shows: it does not show whether the engine "
                   "runs threaded%s" % (", nor GL or Vulkan" if kind == "Skia" else ""))
    return out


def driver_lines(props, pm_out, release):
    pkg, pre = props["ro.gfx.driver.0"], props["ro.gfx.driver.1"]
    if release < FIRST_ANGLE_RELEASE:
        # Android 9's loader reads no list: ro.gfx.driver.0, when set, serves
        # every app but the privileged and the unupdated system ones.
        return ["updatable driver: %s; no driver list is read before Android 10" % (
            "%s (ro.gfx.driver.0), for every app not of the system" % printable(pkg) if pkg
            else "none (ro.gfx.driver.0 unset)")]
    out = ["driver lists: %s_opt_in_apps, _opt_out_apps (the names used %s Android 12)" % (
        ("updatable_driver_production", "from") if release >= 12 else ("game_driver", "before"))]
    if pre:
        out.append("pre-release driver: %s (ro.gfx.driver.1), chosen through lists the tool "
                   "does not touch" % printable(pre))
    if not pkg:
        return ["updatable driver: none (ro.gfx.driver.0 unset): the driver lists do nothing "
                "here"] + out
    if "package:" in pm_out:
        return ["updatable driver: %s (ro.gfx.driver.0), installed" % printable(pkg)] + out
    return ["updatable driver: %s (ro.gfx.driver.0), not installed (pm path): the driver lists "
            "do nothing until it is" % printable(pkg)] + out


class Status(Command):
    name = "status"
    help = "show what the phone runs now for each game, changing nothing"

    def execute(self, session, opts, serial):
        return show_status(serial, opts.gamelist)


def summary(rows, value, engine_out):
    """One line: the games by the ANGLE choice the table shows, those opted
    in to the updatable driver, the property beside the engine running."""
    firsts = [r[1].split()[0].rstrip(",") for r in rows]
    count = {w: firsts.count(w) for w in ("angle", "native")}
    return ("summary: %d game%s: %d on ANGLE, %d native, %d default; %d opted in to the "
            "updatable driver; %s %s, the compositor runs %s" % (
                len(rows), "" if len(rows) == 1 else "s", count["angle"], count["native"],
                len(rows) - count["angle"] - count["native"],
                sum(r[2] == "opt-in" for r in rows), BACKEND_PROP,
                printable(value or "(unset)"), engine_running(engine_out)[1]))


def show_status(serial, gamelist_path):
    out = serial.session.out
    state, props, gpu, _, (engine_out, pm_out, list_type, list_out, packages, *angle_out) = \
        read_tool_view(serial, [ENGINE_CMD, DRIVER_CMD, LIST_TYPE_CMD, LIST_FILE_CMD,
                                PACKAGES_CMD] + ANGLE_CMDS)
    installed = installed_packages(*split_status(packages))
    release_text = props["ro.build.version.release"] or ""
    serial.session.record(release=release_text or None)
    release = release_number(release_text)
    api = api_level(props["ro.build.version.sdk"], release_text)
    egl_angle = props["ro.hardware.egl"] == "angle"
    games, source, said = read_list(serial, gamelist_path, (list_type, list_out), installed)
    stats = release >= 10 and ("Stable Game Driver" in gpu or "appPackageName" in gpu)
    rows, notes = [], []
    for pkg in games:
        shown, choice, why = angle_choice(pkg, state, api, angle_out, egl_angle)
        fields, count = tool_record(gpu, pkg) if stats else (None, 0)
        stat = ("no statistics" if not stats else
                record_text(fields, count, release) if fields is not None else "no record")
        if fields is None and installed is not None and pkg not in installed:
            stat = "not installed"
        rows.append((pkg, shown, driver_list(pkg, state, release), stat))
        note = meaning(choice, fields, release, egl_angle) if stats and \
            stat != "not installed" else None
        for text in (why, note):
            if text:
                notes.append("  %s: %s" % (pkg, text))
    value = state[("property", BACKEND_PROP)]
    too_old = unserved(serial, props["ro.build.version.sdk"] or "", release_text)
    if too_old:
        print("%s: %s; a run is refused there" % (printable(serial), too_old), file=out)
    print("Status: what the phone runs now (nothing on the phone was changed)", file=out)
    print(summary(rows, value, engine_out), file=out)
    on_angle = sum(r[1].split()[0].rstrip(",") == "angle" for r in rows)
    serial.session.record(happened="%d of %d games on ANGLE; the compositor runs %s" % (
        on_angle, len(rows), engine_running(engine_out)[1]))
    print("game list: %s" % printable(source), file=out)
    for line in said:
        print("  " + line, file=out)
    if games:
        table.show(out, [("game", "ANGLE choice", "driver list", "GPU statistics")] + rows)
    for note in notes:
        print(note, file=out)
    if release < 10:
        print("(no statistics: Android %s has no GPU statistics service)"
              % printable(release_text), file=out)
        print("Android %s has no ANGLE: no setting gives it to an app" % printable(release_text),
              file=out)
    named = release_text if release != 99 else "%s (a preview, taken as the newest)" % release_text
    if api == GAME_MODE_OVER_NATIVE_API:
        # 12L: its game service lists no modes, and a mode may beat native.
        named = "12L (API %d): a game's mode may choose ANGLE, even over a per-app native, " \
                "and this release's game service does not list the modes" % api
    print("device: Android %s%s" % (printable(named), "" if not egl_angle else
                                    ", system GLES driver ANGLE" if release < 16 else
                                    ", system GLES driver ANGLE (ro.hardware.egl=angle): every app "
                                    "gets ANGLE, and no ANGLE setting is read"), file=out)
    first, last = PACKAGE_ONLY_APIS
    if first <= api <= last and not egl_angle and any(r[1].startswith("angle") for r in rows):
        print("  ANGLE comes from an ANGLE package on Android 10 to 13 and 14 before QPR1 (an "
              "app handling %s): without one, a game set to angle gets the native driver%s"
              % (ANGLE_PACKAGE_ACTION, "; its GPU statistics record says which after its next "
                 "start" if api >= 33 else ""), file=out)
    for line in driver_lines(props, pm_out, release) + engine_lines(value, engine_out, release):
        print(line, file=out)
    return 0
