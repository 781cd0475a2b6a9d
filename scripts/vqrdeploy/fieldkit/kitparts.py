"""What a collected file holds: the command each part comes from (as the
phone runs it, errors dropped, as the tool reads them), how a part is cut
from a long dump, the one adb call that reads them all, and what a
simulated phone is made of from the parts, whether they come from a file
(collect, --sim FILE) or straight from the phone (plan, try-angle)."""

import re
from collections import namedtuple

from vqrdeploy.text import Failed, printable
from vqrdeploy.fieldkit.fileformat import Bad, Part
from vqrdeploy.phone.adbio import read_all
from vqrdeploy.android.gpurecords import tool_record
from vqrdeploy.phone.state import LIST_FILE_CMD, LIST_TYPE_CMD
from vqrdeploy.android.rules import (BACKEND_PROP, PACKAGE_NAME, SETTING_KEYS, list_kind,
                                     release_number, split_status, with_status)

PROPS = ("ro.build.version.release", "ro.build.version.sdk", "ro.product.cpu.abi",
         "ro.gfx.driver.0", "ro.gfx.driver.1", "ro.hardware.egl", BACKEND_PROP,
         "ro.product.manufacturer", "ro.product.brand", "ro.product.model")
FAMILIES = ("angle_", "game_driver_", "updatable_driver_")
# Only the names of the processes and their pipeline lines, which is all the
# tool's `grep -i 'Pipeline='` can find.
GFX_CMD = "dumpsys gfxinfo 2>/dev/null | grep -iE '^\\*\\* Graphics info|Pipeline='"
ENGINE_LINE = re.compile(r" *-+RE[- ]|.*EGL implementation")
# The newest release whose texts the simulated phone's own tools print.
NEWEST = 16


def engine_section(text):
    """The render engine's section of a compositor dump: from the line that
    names the engine (or, for the old GLES engine, its EGL line) to the next
    empty line."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if ENGINE_LINE.match(line):
            end = lines.index("", i) if "" in lines[i:] else len(lines)
            return "".join(line + "\n" for line in lines[i:end])
    return ""


def entries(listing):
    """(key, value, index of its first line) of a `settings list` text; a
    value holding a line feed runs on over the lines up to the next KEY=."""
    out = []
    for n, line in enumerate(listing.split("\n")[:-1] if listing.endswith("\n")
                             else listing.split("\n")):
        m = re.match(r"([A-Za-z0-9_.:-]+)=", line)
        if m:
            out.append([m.group(1), line[m.end():], n])
        elif out:
            out[-1][1] += "\n" + line
    return out


def families(listing):
    """The listing's entries of the ANGLE and updatable-driver families."""
    return "".join("%s=%s\n" % (k, v) for k, v, _ in entries(listing) if k.startswith(FAMILIES))


def parts():
    """label -> (command run on the phone, cut of what it printed or None),
    in the file's order; the label is the header's name for the part."""
    out = {}
    for name in PROPS:
        out["getprop %s 2>/dev/null" % name] = ("getprop %s 2>/dev/null" % name, None)
    out["settings list global 2>/dev/null (only keys starting %s)" % ", ".join(FAMILIES)] = (
        "settings list global 2>/dev/null", families)
    for key in SETTING_KEYS:
        out["settings get global %s 2>/dev/null" % key] = (
            "settings get global %s 2>/dev/null" % key, None)
    for cmd, cut in (("dumpsys gpu 2>/dev/null", None), (GFX_CMD, None),
                     ("dumpsys SurfaceFlinger 2>/dev/null", engine_section),
                     ("dumpsys game 2>/dev/null", None), ("pm list packages 2>/dev/null", None),
                     ("pm list packages -3 2>/dev/null", None),
                     (LIST_TYPE_CMD, None), (LIST_FILE_CMD, None),
                     ("id -u 2>/dev/null", None)):
        out[cmd + (" (only the render engine section)" if cut else "")] = (cmd, cut)
    return out


PARTS = parts()
LISTING = next(label for label in PARTS if label.startswith("settings list"))
ENGINE = next(label for label in PARTS if label.startswith("dumpsys SurfaceFlinger"))


def read_parts(serial):
    """label -> fileformat.Part of every part, from one adb call, each with
    its command's exit status."""
    commands = [with_status(cmd) for cmd, _ in PARTS.values()]
    parts = {}
    for (label, (cmd, cut)), out in zip(PARTS.items(), read_all(serial, commands)):
        text, status = split_status(out)
        if status is None:
            raise Failed("%s: the phone's answer to '%s' could not be read; try again"
                         % (serial, cmd))
        parts[label] = Part(cut(text) if cut else text, status)
    return parts


def part_of(c, cmd):
    """A part by the command it came from."""
    return c.parts[next(label for label in PARTS if PARTS[label][0] == cmd)]


def text_of(c, cmd):
    return part_of(c, cmd).text


def line_of(c, cmd):
    return part_of(c, cmd).line


def check(c):
    """Refuses a file without every part this script reads."""
    last = max([p.line for p in c.parts.values()] + [1])
    for label in PARTS:
        if label not in c.parts:
            raise Bad(last, "no part for %s: the file was cut short or edited, or an older "
                            "scripts/deploy wrote it; collect it again" % label)


def value(text):
    return text[:-1] if text.endswith("\n") else text


def settings_of(c, strict=True):
    """The global settings the phone had: its families as listed, each key
    the tool writes as `settings get` read it, null as the listing tells. A
    listed name that cannot be a setting's is refused (strict: the file was
    edited) or left out (a phone's own answer: no key the tool reads)."""
    listing = c.parts[LISTING]
    found = {}
    for key, val, n in entries(listing.text):
        if key in (".", "..") or not re.fullmatch(r"[A-Za-z0-9_.-]+", key):
            if not strict:
                continue
            raise Bad(listing.line + 1 + n, "%r is not a setting's name: the file was edited; collect it "
                                              "again" % key)
        found[key] = val
    listed = set(listing.text.split("\n"))
    for key in SETTING_KEYS:
        got = value(text_of(c, "settings get global %s 2>/dev/null" % key))
        found.pop(key, None)
        if got != "null" or key + "=null" in listed:
            found[key] = got
    return found


def packages_of(c, strict=True):
    """Installed package -> its words for the simulated phone (user, game,
    modes). A line that is not pm's is refused (strict) or passed over, as
    the run itself passes it over."""
    out = {}
    listed = text_of(c, "pm list packages 2>/dev/null")
    user = set(re.findall(r"(?m)^package:(\S+)$", text_of(c, "pm list packages -3 2>/dev/null")))
    game = text_of(c, "dumpsys game 2>/dev/null")
    games = set(re.findall(r"(?m)^ No intervention found for package (\S+)$", game))
    modes = set(re.findall(r"(?m)^\[Name:(\S+) ", game))
    # pm may list nothing (a part of 0 lines, as collect writes it).
    lines = listed.split("\n")[:-1] if listed.endswith("\n") else \
        listed.split("\n") if listed else []
    for n, line in enumerate(lines):
        name = line[len("package:"):]
        if not line.startswith("package:") or not PACKAGE_NAME.fullmatch(name):
            if not strict:
                continue
            raise Bad(line_of(c, "pm list packages 2>/dev/null") + 1 + n,
                      "%r is not a line 'package:NAME' of pm: the file was edited; "
                      "collect it again" % line)
        words = ["user"] * (name in user) + ["game"] * (name in games | modes) + \
            ["modes"] * (name in modes)
        out[name] = " ".join(words) or "system"
    return out


def list_form(c):
    """What stands at the game list's path, as simdevice.make_at takes it. The
    tool opens only a regular file, so a link's target is not needed."""
    kind = list_kind(text_of(c, LIST_TYPE_CMD))
    if kind == "file":
        return text_of(c, LIST_FILE_CMD).encode("utf-8", "surrogateescape")
    if kind == "link":
        return ("link", "gamelist.txt.target")
    return kind if kind in (None, "folder", "pipe", "device", "socket") else "pipe"


def raw(texts):
    return {k: v.encode("utf-8", "surrogateescape") for k, v in texts.items()}


# The simulated phone a collected file makes: simdevice.Device's arguments
# (device), the game list's form (game_list), whether listing the settings
# fails (listing_fails), and what to warn of (warnings).
FilePhone = namedtuple("FilePhone", "device game_list listing_fails warnings")


def device_of(c, strict=True):
    """The simulated phone of checked parts, a FilePhone (strict: of a
    file, see settings_of; the warnings are a file's). What
    the file cannot say, which apps load ANGLE when started, it answers so:
    every installed app starts, and ANGLE loads where chosen only for an app
    whose record in the file says ANGLE was in use."""
    props = {}
    for name in PROPS:
        got = value(text_of(c, "getprop %s 2>/dev/null" % name))
        if got:
            props[name] = got
    gpu = text_of(c, "dumpsys gpu 2>/dev/null")
    packages = packages_of(c, strict)
    launch = {}
    for pkg in packages:
        fields = tool_record(gpu, pkg)[0] or {}
        launch[pkg] = "angle" if fields.get("angleInUse") == "1" else "native"
    warnings = []
    release = props.get("ro.build.version.release", "")
    if NEWEST < release_number(release) < 99:
        warnings.append("line %d: Android %s is newer than the simulated phone knows (up to %d): "
                        "the file's texts are replayed as they are, and what the simulated "
                        "tools add (a started game's record) is as on %d"
                        % (line_of(c, "getprop ro.build.version.release 2>/dev/null") + 1,
                           printable(release), NEWEST, NEWEST))
    abi = props.get("ro.product.cpu.abi")
    if abi != "arm64-v8a":
        warnings.append("the phone's ABI is %s: the simulated phone says arm64-v8a, as the host "
                        "build stands in for the phone's" % (printable(abi) if abi else "unset"))
    props["ro.product.cpu.abi"] = "arm64-v8a"
    # A shell that is root is adbd's own; a root reached through su is not
    # asked for, since asking su may put a prompt on the phone's screen.
    rooted = "adbd" if value(text_of(c, "id -u 2>/dev/null")) == "0" else None
    # As bytes: a phone's text may hold bytes that are not UTF-8.
    args = dict(props=raw(props), gpu=gpu.encode("utf-8", "surrogateescape") or None,
                gfxinfo=text_of(c, GFX_CMD).encode("utf-8", "surrogateescape"),
                settings=raw(settings_of(c, strict)),
                surfaceflinger=c.parts[ENGINE].text.encode("utf-8", "surrogateescape"),
                packages=packages, launch=launch, rooted=rooted)
    return FilePhone(args, list_form(c), c.parts[LISTING].status != 0, warnings)
