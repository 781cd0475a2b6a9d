"""Starts the real, unmodified binary once against a simulated device, in a
private mount namespace in which the device's own folders take the place of
/data/local/tmp and /sdcard, so that the machine's real ones are never read
or written; and what the run left, collected."""

import os
import shutil
import subprocess
import tempfile
import threading
from sim import debuginfo, namespace, simdevice


class Result:
    """One run of the tool on the simulated device. (A plain class: deploy's
    plan loads this module, and dataclasses costs more to import than it.)"""

    def __init__(self, status, stdout, stderr, log, calls=None, settings=None, props=None,
                 data_files=None, sdcard_files=None, valgrind_logs=None):
        self.status, self.stdout, self.stderr = status, stdout, stderr
        self.log = log  # the report log's text, or None when there is none
        self.calls = calls if calls is not None else []
        self.settings = settings if settings is not None else {}
        self.props = props if props is not None else {}
        self.data_files = data_files if data_files is not None else []
        self.sdcard_files = sdcard_files if sdcard_files is not None else []
        self.valgrind_logs = valgrind_logs if valgrind_logs is not None else []


USERLAND_DIRS, MOUNT_USERLAND = namespace.USERLAND_DIRS, namespace.MOUNT_USERLAND

NAMESPACE_SCRIPT = r'''
set -e
mount --bind "$VQR_DATA" /data/local/tmp
case "$VQR_SDCARD" in
rw) mount --bind "$VQR_SD" /sdcard ;;
ro) mount --bind "$VQR_SD" /sdcard; mount -o remount,bind,ro /sdcard ;;
missing) mkdir "$VQR_SD.gone"; mount --bind "$VQR_SD.gone" /sdcard; rmdir "$VQR_SD.gone" ;;
full)
    # A storage with no byte left: files can be made, nothing written to them.
    mount -t tmpfs -o size=16k tmpfs /sdcard
    head -c 1048576 /dev/zero >/sdcard/.fill 2>/dev/null || true
    ;;
esac
if [ -n "$VQR_USERLAND" ]; then (set -- "$VQR_USERLAND"; ''' + MOUNT_USERLAND + r'''); fi
# Under memcheck: the C library's debugging file read as empty (debuginfo.py).
if [ -n "$VQR_HIDE_DEBUG" ]; then mount --bind /dev/null "$VQR_HIDE_DEBUG"; fi
set +e
if [ -n "$VQR_PRELOAD" ]; then export LD_PRELOAD="$VQR_PRELOAD"; fi
if [ "$VQR_SDCARD" = full ]; then
    # The storage lives only in this namespace: bring the log out after the run.
    if [ -n "$VQR_ARGV0" ]; then (exec -a "$VQR_ARGV0" "$@"); else "$@"; fi
    status=$?
    if [ -e /sdcard/tapu_vqr.log ]; then cp /sdcard/tapu_vqr.log "$VQR_SD/"; fi
    exit $status
fi
if [ -n "$VQR_ARGV0" ]; then exec -a "$VQR_ARGV0" "$@"; fi
exec "$@"
'''


def ensure_mountpoints(userland=None):
    dirs = ["/data/local/tmp", "/sdcard"]
    if userland:
        dirs += ["/" + d for d in USERLAND_DIRS if os.path.isdir(os.path.join(userland, d))]
    for d in dirs:
        if not os.path.isdir(d):
            os.makedirs(d, exist_ok=True)


VALGRIND = ["valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=all",
            "--errors-for-leak-kinds=all", "--track-fds=yes", "--error-exitcode=99"]
ELF_MACHINES = {183: "aarch64", 40: "arm"}


def elf_header(binary):
    """(class, machine) of an ELF file: class 2 for 64-bit, 1 for 32-bit;
    machine as the header numbers it (183 aarch64, 40 arm, 62 x86-64). None
    for a file that is not ELF."""
    with open(binary, "rb") as f:
        head = f.read(20)
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    return head[4], int.from_bytes(head[18:20], "little")


def emulator_for(binary):
    """How to start a binary of another architecture under qemu-user, from
    its ELF header; None for one the machine runs itself."""
    arch = ELF_MACHINES.get((elf_header(binary) or (0, 0))[1])
    if arch is None:
        return None
    libs = "/usr/aarch64-linux-gnu" if arch == "aarch64" else "/usr/arm-linux-gnueabihf"
    return (["qemu-" + arch, "-L", libs], "-0")


def lay_out(work, gamelist, log_before, log_link, log_fifo):
    """The run's /data/local/tmp and /sdcard folders in work, as the caller
    wants them before the start."""
    data, sd = os.path.join(work, "data"), os.path.join(work, "sdcard")
    os.makedirs(data)
    os.makedirs(sd)
    simdevice.make_at(os.path.join(data, "gamelist.txt"), gamelist)
    log = os.path.join(sd, "tapu_vqr.log")
    if log_before is not None:
        with open(log, "w") as f:
            f.write(log_before)
    if log_link is not None:
        os.symlink(log_link, log)
    if log_fifo:
        os.mkfifo(log)
    return data, sd


def command(binary, args, argv0, tools, work, userland, wrapper, emulator, phone_env):
    """The command line that starts the binary in the namespace, and the
    environment entries that depend on how it is started. phone_env: the
    entries an Android userland's clean environment is given."""
    cmd = namespace.unshare_cmd() + ["bash", "-c", NAMESPACE_SCRIPT, "vqr-ns"]
    env = {"VQR_ARGV0": "", "PATH": tools + "/usr/bin:/bin"}
    if userland:
        # A phone's shell environment, nothing of the host's; the stand-ins
        # come first on PATH, Android's sh, grep and head behind them.
        qemu = shutil.which("qemu-aarch64" if elf_header(binary)[0] == 2 else "qemu-arm")
        cmd += ["env", "-i", "PATH=" + tools + "/system/bin:/system/xbin",
                "ANDROID_ROOT=/system", "ANDROID_DATA=/data", "EXTERNAL_STORAGE=/sdcard",
                "TMPDIR=/data/local/tmp", "HOME=/", "QEMU_LD_PREFIX=" + userland]
        cmd += [k + "=" + v for k, v in dict(namespace.EMULATOR_ENV, **phone_env).items()]
        cmd += [qemu, "-0", argv0, os.path.abspath(binary)] + list(args)
        env["VQR_USERLAND"] = userland
    elif wrapper:
        # valgrind finds the program on PATH and hands it the name it was
        # given as argv[0], so the binary is reached through a link of that
        # name.
        link_dir = os.path.join(work, "prog")
        os.makedirs(link_dir)
        os.symlink(os.path.abspath(binary), os.path.join(link_dir, argv0))
        env["PATH"] = link_dir + ":" + env["PATH"]
        cmd += list(wrapper) + [argv0] + list(args)
    elif emulator:
        prefix, argv0_opt = emulator
        cmd += list(prefix) + [argv0_opt, argv0, os.path.abspath(binary)] + list(args)
    else:
        cmd += [os.path.abspath(binary)] + list(args)
        env["VQR_ARGV0"] = argv0
    return cmd, env


def collect(proc_status, out, err, device, work, data, sd):
    """The Result of a finished run."""
    valgrind_logs = []
    for name in sorted(os.listdir(work)):
        if name.startswith("vg."):
            with open(os.path.join(work, name)) as f:
                valgrind_logs.append(f.read())
    log_path = os.path.join(sd, "tapu_vqr.log")
    log = None
    if os.path.isfile(log_path) and not os.path.islink(log_path):
        with open(log_path, "rb") as f:
            log = f.read().decode("utf-8", "surrogateescape")
    return Result(status=proc_status, stdout=out.decode("utf-8", "surrogateescape"),
                  stderr=(err or b"").decode("utf-8", "surrogateescape"), log=log,
                  calls=device.calls(), settings=device.settings(), props=device.props(),
                  data_files=sorted(os.listdir(data)), sdcard_files=sorted(os.listdir(sd)),
                  valgrind_logs=valgrind_logs)


def run(binary, device, devsim, gamelist=None, args=("--execute",), argv0="velquor",
        sdcard="rw", log_before=None, log_link=None, log_fifo=False, emulator=None,
        path_tools=True, cwd=None, timeout=600, valgrind=False, wrapper=None, extra_env=None,
        userland=None, merged=False, while_running=None):
    """Start the binary once on the device. gamelist: what stands at the game
    list path (simdevice.make_at's forms: text or bytes for a file, None for
    nothing, "folder", "pipe", "device", "socket", ("link", target)).
    sdcard: "rw", "ro", "missing", or "full" (writable, but no space left).
    log_fifo: a named pipe at the report log's path, with no reader.
    while_running: called with the started process, in its own session, while
    the run goes on (to signal it, say).
    emulator: (command prefix, argv0 option) for a foreign-architecture binary.
    valgrind: run the binary under memcheck, its logs in the result.
    wrapper: another command (a valgrind tool) that starts the binary.
    userland: a prepared Android userland (sim/android.py) to run an Android
    build in, under qemu-user, with the environment of a phone's shell."""
    ensure_mountpoints(userland)
    work = tempfile.mkdtemp(prefix="vqr_run_", dir=device.root)
    if valgrind:
        wrapper = VALGRIND + ["--log-file=" + os.path.join(work, "vg.%p.log")]
    try:
        data, sd = lay_out(work, gamelist, log_before, log_link, log_fifo)
        tools = device.tool_dir(devsim) + ":" if path_tools else ""
        phone_env = dict({"VQR_SIM_DIR": device.state}, **(extra_env or {}))
        cmd, env = command(binary, args, argv0, tools, work, userland, wrapper, emulator,
                           phone_env)
        env.update({"VQR_SIM_DIR": device.state, "VQR_DATA": data, "VQR_SD": sd,
                    "VQR_SDCARD": sdcard, "LANG": "C", "TZ": "UTC"})
        env.update(extra_env or {})
        hide = debuginfo.hidden() if valgrind else None
        if hide:
            env["VQR_HIDE_DEBUG"] = hide
        # merged: standard error goes where standard output goes, one pipe,
        # as adb shell and a terminal show them.
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                                cwd=cwd or work, start_new_session=while_running is not None)
        helper = None
        if while_running:
            helper = threading.Thread(target=while_running, args=(proc,), daemon=True)
            helper.start()
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        finally:
            if helper:
                helper.join()
        return collect(proc.returncode, out, err, device, work, data, sd)
    finally:
        shutil.rmtree(work, ignore_errors=True)
