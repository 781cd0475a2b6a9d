"""The deploy script's helper for what a run changes on a phone: saves the
global settings and the property a run may write before it starts, puts them
back, and previews a run by replaying the phone's state on the simulated
device with the host build of the tool.

    phone_state.py backup SERIAL DIR
    phone_state.py restore FILE SERIAL FORCE
    phone_state.py plan SERIAL GAMELIST BINARY DEVSIM
    phone_state.py replay WORK BINARY DEVSIM   (inside the plan's namespace)

An empty SERIAL (restore) or GAMELIST (plan) means none was given; FORCE is
1 or 0. Every command sent to the phone goes through adb, which joins its
words and hands the line to the phone's shell, so each value is quoted once
for that shell here; the host's shell never sees them."""

import datetime
import errno
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "sim"))
import simdevice  # noqa: E402

# Every global setting a run may write or delete: the ANGLE pair, and the
# updatable driver's opt-in and opt-out lists under their names before and
# from Android 12.
SETTING_KEYS = (
    "angle_gl_driver_selection_pkgs",
    "angle_gl_driver_selection_values",
    "game_driver_opt_in_apps",
    "game_driver_opt_out_apps",
    "updatable_driver_production_opt_in_apps",
    "updatable_driver_production_opt_out_apps",
)
BACKEND_PROP = "debug.renderengine.backend"
PROBED_PROPS = ("ro.build.version.release", "ro.gfx.driver.0", "ro.gfx.driver.1", "ro.hardware.egl")
# The tool's own command lines, so that the replay sees what it would see.
GPU_CMD = "dumpsys gpu 2>/dev/null"
PIPELINE_CMD = "dumpsys gfxinfo 2>/dev/null | grep -i 'Pipeline=' | head -n1"
PHONE_GAME_LIST = "/data/local/tmp/gamelist.txt"


class Failed(Exception):
    pass


def decode(data):
    return data.decode("utf-8", "surrogateescape")


def encode(text):
    return text.encode("utf-8", "surrogateescape")


def quote(value):
    """One word for the phone's shell, whatever the value holds."""
    return "'" + value.replace("'", "'\\''") + "'"


def adb(serial, *args):
    return subprocess.run(["adb", "-s", serial] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def read(serial, line):
    """The phone's output of a read-only command, byte for byte. exec-out
    never goes through a terminal, which would turn each line feed into CR LF;
    it does not pass the exit status on, so callers check what came back."""
    r = adb(serial, "exec-out", line)
    if r.returncode != 0:
        raise Failed("%s: %s" % (serial, decode(r.stderr).strip() or "adb exec-out failed"))
    return decode(r.stdout)


def read_all(serial, commands):
    """The outputs of several read-only commands, from one adb call: each is
    preceded by a line no output holds by chance, which splits them again."""
    mark = "vqr-%s\n" % secrets.token_hex(16)
    out = read(serial, "; ".join("echo %s; %s" % (mark[:-1], c) for c in commands))
    parts = out.split(mark)
    if len(parts) != len(commands) + 1 or parts[0]:
        raise Failed("%s: the phone's answer to the reads could not be split" % serial)
    return parts[1:]


def line_value(serial, text, what):
    if not text.endswith("\n"):
        raise Failed("%s: could not read %s" % (serial, what))
    return text[:-1]


STATE_COMMANDS = (["settings list global 2>/dev/null"] +
                  ["settings get global %s 2>/dev/null" % k for k in SETTING_KEYS] +
                  ["getprop %s 2>/dev/null" % BACKEND_PROP])


def read_state(serial, extra=()):
    """Each global setting a run may change and the property, None when
    unset, and the outputs of the extra commands. "settings get" prints null
    both for an unset key and for the value "null"; the listing has a KEY=null
    line only for the second. A value holding a line feed runs on over
    several lines of the listing, so only an exact line counts. getprop
    prints an unset property as an empty line, and Android cannot remove a
    property once set, so empty counts as unset."""
    out = read_all(serial, STATE_COMMANDS + list(extra))
    listed = set(out[0].split("\n"))
    state = {}
    for key, text in zip(SETTING_KEYS, out[1:]):
        value = line_value(serial, text, key)
        state[("setting", key)] = None if value == "null" and key + "=null" not in listed else value
    prop = out[len(STATE_COMMANDS) - 1]
    state[("property", BACKEND_PROP)] = line_value(serial, prop, BACKEND_PROP) or None
    return state, out[len(STATE_COMMANDS):]


BACKUP_HEAD = """\
# Velquor backup: the global settings and the property a run may change, as
# they were before the run. Values are in double quotes with backslash
# escapes; "unset" marks a key that did not exist.
# Put them back with: scripts/deploy --restore THIS_FILE
"""


def show_value(value):
    return "unset" if value is None else json.dumps(value, ensure_ascii=False)


def write_new(base, data):
    """Writes data to the first free name of base.txt, base-2.txt, ...; a file
    that could not be written whole is removed again."""
    for n in range(1, 100):
        path = base + ("" if n == 1 else "-%d" % n) + ".txt"
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            continue
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
        except OSError:
            os.remove(path)
            raise
        return path
    raise OSError(errno.EEXIST, "no free file name")


def backup(serial, folder):
    state = read_state(serial)[0]
    now = datetime.datetime.now(datetime.timezone.utc)
    lines = [BACKUP_HEAD, "serial %s\n" % json.dumps(serial, ensure_ascii=False),
             "taken %s\n" % json.dumps(now.strftime("%Y-%m-%d %H:%M:%S UTC"))]
    for (kind, name), value in state.items():
        lines.append("%s %s %s\n" % (kind, name, show_value(value)))
    base = os.path.join(folder, "%s-%s" % (re.sub(r"[^A-Za-z0-9._-]", "_", serial),
                                           now.strftime("%Y%m%d-%H%M%S")))
    try:
        os.makedirs(folder, exist_ok=True)
        path = write_new(base, encode("".join(lines)))
    except OSError as e:
        raise Failed("%s: cannot write a backup in %s: %s" % (serial, folder, e.strerror))
    print("backup: %s" % path)


KNOWN = {("setting", k) for k in SETTING_KEYS} | {("property", BACKEND_PROP)}
BACKUP_LINE = re.compile(r'^(serial|taken) (".*")$|^(setting|property) (\S+) (unset|".*")$')


def parse_backup_line(line):
    """(word, key, value) of one line, or None for a line no backup holds."""
    m = BACKUP_LINE.match(line)
    if not m:
        return None
    word, key, text = (m.group(1), None, m.group(2)) if m.group(1) else \
        ("key", (m.group(3), m.group(4)), m.group(5))
    if key is not None and key not in KNOWN:
        return None
    if text == "unset":
        return word, key, None
    try:
        value = json.loads(text)
    except ValueError:
        return None
    return (word, key, value) if isinstance(value, str) else None


def parse_backup(path):
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError as e:
        raise Failed("cannot read the backup %s: %s" % (path, e.strerror))
    serial = None
    state = {}
    for n, line in enumerate(text.split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        entry = parse_backup_line(line)
        if entry is None or entry[1] in state:
            raise Failed("%s line %d is not a line of a velquor backup: %s" % (path, n, line))
        word, key, value = entry
        if word == "serial":
            serial = value
        elif word == "key":
            state[key] = value
    if serial is None or not state:
        raise Failed("%s is not a velquor backup (no serial or no saved key)" % path)
    return serial, state


def restore(path, serial, force):
    saved_serial, state = parse_backup(path)
    target = serial or saved_serial
    if target != saved_serial and not force:
        raise Failed("%s is a backup of %s, not of %s; add --force to restore it there"
                     % (path, saved_serial, target))
    # Only what differs is written, so a property left unset stays unset;
    # reading first also finds an unreachable phone before any write.
    current = read_state(target)[0]
    differ = [key for key in state if current[key] != state[key]]
    for kind, name in differ:
        value = state[(kind, name)]
        if kind == "property":
            # A property cannot be removed; empty is how getprop shows unset.
            line = "setprop %s %s" % (name, quote(value or ""))
        elif value is None:
            line = "settings delete global " + name
        else:
            line = "settings put global %s %s" % (name, quote(value))
        # The phone's own complaint about a refused write goes to standard error.
        r = subprocess.run(["adb", "-s", target, "shell", line], stdout=subprocess.DEVNULL)
        if r.returncode != 0:
            sys.stderr.write("deploy: %s: writing %s %s ended with status %d\n"
                             % (target, kind, name, r.returncode))
    now = read_state(target)[0]
    missed = [key for key in state if now.get(key) != state[key]]
    for kind, name in missed:
        sys.stderr.write("deploy: %s: %s %s did not come back: saved %s, reads %s\n" % (
            target, kind, name, show_value(state[(kind, name)]), show_value(now[(kind, name)])))
    if missed:
        return 1
    print("restored %s from %s: %d of %d keys written, all read back as saved"
          % (target, path, len(differ), len(state)))
    return 0


NAMESPACE_NEEDED = ("deploy: --plan runs the tool on a simulated device in a private mount "
                    "namespace: run it as root, or on a host that allows unprivileged user "
                    "namespaces (unshare -r -m)")


def unshare_cmd():
    cmd = ["unshare", "-m", "--propagation", "private"]
    return cmd if os.geteuid() == 0 else cmd[:1] + ["-r"] + cmd[1:]


def namespace_works():
    try:
        return subprocess.run(unshare_cmd() + ["true"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def private_root(work):
    """Moves this process (alone in its mount namespace) into a root that is
    the host's, plus /sdcard and /data/local/tmp for the simulated device to
    mount over, so nothing is made on the host itself."""
    top = os.path.join(work, "root")
    os.mkdir(top)
    subprocess.run(["mount", "-t", "tmpfs", "vqr-root", top], check=True)
    for name in os.listdir("/"):
        src, dst = "/" + name, os.path.join(top, name)
        if os.path.islink(src):
            os.symlink(os.readlink(src), dst)
        elif os.path.isdir(src):
            os.mkdir(dst)
            subprocess.run(["mount", "--rbind", src, dst], check=True)
    for d in ("sdcard", "data/local/tmp"):
        os.makedirs(os.path.join(top, d), exist_ok=True)
    cwd = os.getcwd()
    os.chroot(top)
    os.chdir(cwd)


def replay(work, binary, devsim):
    private_root(work)
    gamelist = None
    if os.path.isfile(os.path.join(work, "gamelist.txt")):
        with open(os.path.join(work, "gamelist.txt"), "rb") as f:
            gamelist = f.read()
    dev = simdevice.Device.open(os.path.join(work, "device"))
    r = simdevice.run(binary, dev, devsim, gamelist=gamelist, merged=True)
    with open(os.path.join(work, "result.json"), "w") as f:
        json.dump({"status": r.status, "console": r.stdout, "log": r.log, "calls": r.calls,
                   "settings": r.settings, "props": r.props}, f)
    return 0


def table_value(value):
    if value is None:
        return "(unset)"
    if value == "" or value != value.strip() or any(ord(c) < 32 for c in value):
        return json.dumps(value, ensure_ascii=False)
    return value


def plan(serial, gamelist_path, binary, devsim):
    if not namespace_works():
        sys.stderr.write(NAMESPACE_NEEDED + "\n")
        return 1
    before, out = read_state(serial, ["getprop %s 2>/dev/null" % name for name in PROBED_PROPS] +
                             [GPU_CMD, PIPELINE_CMD])
    taken = datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S UTC")
    props = {name: line_value(serial, text, name) or None for name, text in zip(PROBED_PROPS, out)}
    gpu, pipeline = out[len(PROBED_PROPS):]

    work = tempfile.mkdtemp(prefix="vqr_plan_")
    try:
        list_file = os.path.join(work, "gamelist.txt")
        if gamelist_path:
            shutil.copyfile(gamelist_path, list_file)
            source = gamelist_path
        elif adb(serial, "pull", PHONE_GAME_LIST, list_file).returncode == 0:
            source = PHONE_GAME_LIST + " on the phone"
        else:
            source = "none (no %s on the phone)" % PHONE_GAME_LIST
        props[BACKEND_PROP] = before[("property", BACKEND_PROP)]
        simdevice.Device(
            os.path.join(work, "device"),
            props={k: encode(v) for k, v in props.items() if v is not None},
            gpu=encode(gpu), gfxinfo=encode(pipeline),
            settings={k: encode(v) for (kind, k), v in before.items()
                      if kind == "setting" and v is not None})
        child = subprocess.run(unshare_cmd() + [sys.executable, os.path.abspath(__file__),
                                                "replay", work, os.path.abspath(binary),
                                                os.path.abspath(devsim)])
        if child.returncode != 0 or not os.path.isfile(os.path.join(work, "result.json")):
            raise Failed("%s: the replay on the simulated device failed" % serial)
        with open(os.path.join(work, "result.json")) as f:
            r = json.load(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    after = {("setting", k): r["settings"].get(k) for k in SETTING_KEYS}
    after[("property", BACKEND_PROP)] = r["props"].get(BACKEND_PROP) or None
    rows = [("", "setting / property", "before", "after")]
    for kind, name in after:
        label = name + (" (property)" if kind == "property" else "")
        b, a = before[(kind, name)], after[(kind, name)]
        rows.append(("*" if a != b else "", label, table_value(b), table_value(a)))
    w1 = max(len(row[1]) for row in rows)
    w2 = min(max(len(row[2]) for row in rows), 40)
    print("Plan: what a run would do (nothing on the phone was changed)")
    print("game list: %s" % source)
    print("\n".join(("%-1s %-*s  %-*s  %s" % (row[0], w1, row[1], w2, row[2], row[3])).rstrip()
                    for row in rows))
    print("(* the run changes it)")
    stopped = [c[-1] for c in r["calls"] if c[1:3] == ["am", "force-stop"]]
    print("would force-stop: %s" % (", ".join(stopped) or "none"))
    print("--- console (exit status %d)" % r["status"])
    sys.stdout.write(r["console"])
    if r["log"] is not None:
        print("--- report (/sdcard/tapu_vqr.log)")
        sys.stdout.write(r["log"])
    print("Predicted from the GPU statistics read at %s: a game started before the real run "
          "can change them, and with them what the run does." % taken)
    return 0


def main(argv):
    try:
        if len(argv) == 3 and argv[0] == "backup":
            backup(argv[1], argv[2])
            return 0
        if len(argv) == 4 and argv[0] == "restore":
            return restore(argv[1], argv[2], argv[3] == "1")
        if len(argv) == 5 and argv[0] == "plan":
            return plan(argv[1], argv[2], argv[3], argv[4])
        if len(argv) == 4 and argv[0] == "replay":
            return replay(argv[1], argv[2], argv[3])
    except Failed as e:
        sys.stderr.write("deploy: %s\n" % e)
        return 1
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
