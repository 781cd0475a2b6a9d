"""What a phone holds now: the global settings and the property a run may
change, and the properties and dumps the tool reads, taken in one adb call."""

from adbio import Failed, read_all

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
# The tool's own command lines, so that a replay sees what it would see.
GPU_CMD = "dumpsys gpu 2>/dev/null"
PIPELINE_CMD = "dumpsys gfxinfo 2>/dev/null | grep -i 'Pipeline=' | head -n1"
PHONE_GAME_LIST = "/data/local/tmp/gamelist.txt"
REPORT_LOG = "/sdcard/tapu_vqr.log"

STATE_COMMANDS = (["settings list global 2>/dev/null"] +
                  ["settings get global %s 2>/dev/null" % k for k in SETTING_KEYS] +
                  ["getprop %s 2>/dev/null" % BACKEND_PROP])


def line_value(serial, text, what):
    if not text.endswith("\n"):
        raise Failed("%s: could not read %s" % (serial, what))
    return text[:-1]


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


def read_tool_view(serial, extra=()):
    """The state, the probed properties (None when unset), the GPU statistics
    and the pipeline line as the tool reads them, and the extra outputs."""
    probes = ["getprop %s 2>/dev/null" % name for name in PROBED_PROPS]
    state, out = read_state(serial, probes + [GPU_CMD, PIPELINE_CMD] + list(extra))
    props = {name: line_value(serial, text, name) or None
             for name, text in zip(PROBED_PROPS, out)}
    n = len(PROBED_PROPS)
    return state, props, out[n], out[n + 1], out[n + 2:]
