"""Device profiles: the bundled simulated phones of sim/profiles, and the
dump texts each one's device prints."""

import json
import os
import re

from facts import renderengine
from sim import gpu_stats, render_dumps

PROFILE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "profiles")


def load(name):
    with open(os.path.join(PROFILE_DIR, name + ".json")) as f:
        return json.load(f)


def names():
    """The bundled profiles, android9 before android10."""
    found = [f[:-5] for f in os.listdir(PROFILE_DIR) if f.endswith(".json")]
    return sorted(found, key=lambda n: [int(w) if w.isdigit() else w
                                        for w in re.split(r"(\d+)", n)])


def find(name):
    """The bundled profile of that name, whatever its case, or None."""
    for known in names():
        if known.lower() == name.lower():
            return known
    return None


def gamelist(p):
    """The game list a profile comes with, as the file's text."""
    if "gamelist_file" in p:
        with open(os.path.join(PROFILE_DIR, p["gamelist_file"])) as f:
            return f.read()
    return "".join(g + "\n" for g in p.get("games", []))


def app(entry):
    return gpu_stats.App(entry["pkg"], angle=entry.get("angle", 0), vulkan=entry.get("vulkan", 0),
                         driver_version=entry.get("driver_version", 0),
                         engines=entry.get("engines", []), loads=entry.get("loads", 1))


def dumps_of(p):
    """The gpu and gfxinfo texts a profile's device prints (gpu None where
    the release has no GPU statistics service)."""
    release = p["release"]
    props = p.get("props", {})
    ui = p.get("ui_renderer", "opengl")
    if "gpu_file" in p:
        with open(os.path.join(PROFILE_DIR, p["gpu_file"])) as f:
            gpu = f.read()
    else:
        gpu = gpu_stats.gpu_dump(release, [app(a) for a in p.get("apps", [])],
                                 driver0=props.get("ro.gfx.driver.0", ""),
                                 driver1=props.get("ro.gfx.driver.1", ""),
                                 drivers=[tuple(d) if isinstance(d, list) else d
                                          for d in p.get("drivers", ["system"])],
                                 ui_vulkan=ui == "vulkan")
    return gpu, render_dumps.gfxinfo_dump(release, render_dumps.PIPELINES[ui])


def surfaceflinger_of(p, props):
    """What the compositor of a profile's device prints: the engine it took
    at boot from debug.renderengine.backend as props hold it then, or the
    profile's compositor_default. sf_ganesh: a later 15 build's header."""
    release = p["release"]
    backend = props.get("debug.renderengine.backend", "")
    engine = render_dumps.engine_at_boot(release, backend, p.get("compositor_default"))
    return render_dumps.surfaceflinger_dump(
        release, engine, egl=props.get("ro.hardware.egl", "mali"), ganesh=p.get("sf_ganesh"),
        graphite=props.get("debug.renderengine.graphite") == "true")


def compositor_starts(p, props):
    """What the compositor of a profile's device prints once it starts again
    with debug.renderengine.backend at each value ("default": at any value
    the release does not take)."""
    unset = {k: v for k, v in props.items() if k != "debug.renderengine.backend"}
    out = {"default": surfaceflinger_of(p, unset)}
    for value in renderengine.OLD_GLES_BACKENDS + renderengine.SKIA_BACKENDS:
        out[value] = surfaceflinger_of(p, dict(props, **{"debug.renderengine.backend": value}))
    return out
