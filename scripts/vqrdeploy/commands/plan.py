"""plan: what a run would change on each phone, every setting and the
property before and after, from the phone's state replayed on a simulated
device; the phone is only read."""


from facts.angle import EGL_FIRST_API, FIRST_ANGLE_API
from facts.releases import api_level
from facts.renderengine import accepted_backends
from sim import replay
from vqrdeploy.running import refusedwrites
from vqrdeploy.running import runsummary
from vqrdeploy.shown import changetable, explain
from vqrdeploy.phone.adbio import read_all
from vqrdeploy.text import printable, printable_lines
from vqrdeploy.command import Command
from vqrdeploy.running.listcheck import warnings
from vqrdeploy.phone.state import RELEASE_CMDS, read_state, unserved
from vqrdeploy.running.predict import predict
from vqrdeploy.android.rules import (BACKEND_PROP, PKGS, PREVIEW, VALUES, driver_keys, game_names,
                                     release_number)

NEEDS_NAMESPACE = "deploy: plan runs the tool on a simulated device: " + replay.UNAVAILABLE


def changes(before, result):
    """(kind, name, before, after) of every key a run may change."""
    after = changetable.after_of(result)
    return [(kind, name, before[(kind, name)], after[(kind, name)]) for kind, name in after]


def force_stopped(result):
    return [c[-1] for c in result["calls"] if c[1:3] == ["am", "force-stop"]]


def list_lines(out, made, pushed):
    """What is wrong with the game list (of a Prediction), under its name; a
    list a run would refuse to push is said to be."""
    if made.game_list is None:
        return
    names, said = warnings(made.game_list, made.installed)
    for line in said:
        print("  " + line, file=out)
    if pushed and not names:
        print("  a run refuses this list: it holds no package name the tool would take, so "
              "nothing would be pushed", file=out)


def show_unserved(serial, why):
    """The plan of a phone older than the tool serves: a run is refused
    there before anything is pushed, so it would change nothing."""
    out = serial.session.out
    print("%s: %s; a run is refused there and would change nothing" % (printable(serial), why),
          file=out)
    print("Plan: what a run would do (nothing on the phone was changed)", file=out)
    before = read_state(serial)[0]
    changetable.show(out, before, before, [], "plan")
    return 0


def ignored_lines(before, after, release, api, egl_angle):
    """What this release does not read of what the run writes, so that a
    change in the table is not taken for a change in what the phone does."""
    out = []
    writes = any(before[k] != after[k] for k in after if k[0] == "setting")
    if release < 10 and writes:
        out.append("Android %d reads none of these settings: it has no ANGLE, and its "
                   "updatable driver (ro.gfx.driver.0), where it has one, serves every app not "
                   "of the system without a list" % release)
    pair = [("setting", PKGS), ("setting", VALUES)]
    if egl_angle and api >= FIRST_ANGLE_API and any(before[k] != after[k] for k in pair):
        out.append("the ANGLE pair: %s" % (
            "Android 16 with ro.hardware.egl=angle reads no ANGLE setting: every app gets ANGLE"
            if api >= EGL_FIRST_API else "the system GLES driver is ANGLE "
            "(ro.hardware.egl=angle): every app runs on an ANGLE whatever the pair says"))
    value = after[("property", BACKEND_PROP)]
    if release >= 10 and value and value != before[("property", BACKEND_PROP)] and \
            value not in accepted_backends(release):
        out.append("%s %s: Android %d does not take it (it takes %s): the compositor runs the "
                   "device's default" % (BACKEND_PROP, printable(value), release,
                                         " ".join(accepted_backends(release))))
    return out


def preview_note(release_text):
    """A preview build names its release with a word: the tool, which reads
    a number, takes it for Android 10, while the phone is the newest."""
    return ("a preview build (Android %s): the tool takes a release it cannot read for Android "
            "10, so it writes the driver lists under their names before Android 12 (%s, %s), "
            "which this release does not read (it reads %s and %s)"
            % (printable(release_text), *driver_keys(10), *driver_keys(PREVIEW)))


class Plan(Command):
    name = "plan"
    help = "show what a run would change, changing nothing on the phone"
    needs_host_build = True

    def execute(self, session, opts, serial):
        out, err = session.out, session.err
        if not replay.available():
            err.write(NEEDS_NAMESPACE + "\n")
            return 1
        sdk, release = read_all(serial, RELEASE_CMDS)
        too_old = unserved(serial, sdk, release)
        if too_old:
            return show_unserved(serial, too_old)
        serial.session.record(release=release.strip() or None)
        made = predict(serial, opts.gamelist, *session.host)
        before, r, games = made.before, made.run, game_names(made.game_list or b"")
        print("Plan: what a run would do (nothing on the phone was changed)", file=out)
        print("game list: %s" % printable(made.source), file=out)
        list_lines(out, made, opts.gamelist)
        after = changetable.after_of(r)
        changetable.show(out, before, after, games, "plan")
        changed = sum(before[k] != after[k] for k in after)
        serial.session.record(happened="a run would change %d of %d keys" % (changed, len(after)))
        print("would force-stop: %s" % (", ".join(printable(s) for s in force_stopped(r))
                                        or "none"), file=out)
        release_text = r["props"].get("ro.build.version.release") or ""
        release = release_number(release_text)
        api = api_level(sdk, release_text)
        egl_angle = r["props"].get("ro.hardware.egl") == "angle"
        if release == PREVIEW:
            print(preview_note(release_text), file=out)
        for line in ignored_lines(before, after, release, api, egl_angle):
            print("ignored: " + line, file=out)
        for line in runsummary.gles_lines(serial.session, after, games, opts.gamelist, "plan",
                                          release, egl_angle):
            print(line, file=out)
        print("--- console (exit status %d)" % r["status"], file=out)
        out.write(explain.annotate(printable_lines(r["console"]), made.game_list))
        if r["log"] is not None:
            print("--- report (/sdcard/tapu_vqr.log)", file=out)
            out.write(printable_lines(r["log"]))
        print("Predicted from the GPU statistics read at %s: a game started before the real "
              "run can change them, and with them what the run does." % made.taken, file=out)
        if refusedwrites.maker_warning(made.maker):
            print(refusedwrites.maker_warning(made.maker), file=out)
        print("The prediction assumes the phone lets the run write the settings and set the "
              "property, as it lets the adb shell user and root; where it refuses a write, the "
              "run changes less and ends with status 2.", file=out)
        return 0
