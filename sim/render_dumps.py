"""What draws the simulated device's screen, as its dump services print it,
release by release: `dumpsys gfxinfo` (the UI renderer's pipeline) and the
render engine's part of `dumpsys SurfaceFlinger` (the compositor). Values
vary but are seeded, so a dump is the same on every run."""

import random

from facts import renderengine

PIPELINES = {"vulkan": "Pipeline=Skia (Vulkan)", "opengl": "Pipeline=Skia (OpenGL)",
             "framebuilder": "Pipeline=FrameBuilder"}
# Where a process section places its pipeline line: older releases after
# the caches, newer ones right after the GPU histogram.
PIPELINE_AFTER_HISTOGRAM = 12
GFX_PROCESSES = ("com.android.systemui", "com.google.android.apps.nexuslauncher",
                 "com.android.settings")


def _gfx_section(release, pid, proc, pipeline, rng):
    frames = rng.randrange(500, 90000)
    janky = rng.randrange(5, frames // 10)
    out = ["\n** Graphics info for pid %d [%s] **\n\n" % (pid, proc),
           "Stats since: %dns\n" % rng.randrange(10**9, 10**13),
           "Total frames rendered: %d\n" % frames,
           # Decimal commas, as a device in a comma locale prints them.
           "Janky frames: %d (%d,%02d%%)\n" % (janky, 100 * janky // frames,
                                               10000 * janky // frames % 100)]
    for pct, ms in zip((50, 90, 95, 99), sorted(rng.randrange(4, 40) for _ in range(4))):
        out.append("%dth percentile: %dms\n" % (pct, ms))
    for what in ("Missed Vsync", "High input latency", "Slow UI thread",
                 "Slow bitmap uploads", "Slow issue draw commands"):
        out.append("Number %s: %d\n" % (what, rng.randrange(0, 200)))
    out.append("HISTOGRAM: 5ms=%d 6ms=%d 7ms=%d 8ms=%d\n" % tuple(
        rng.randrange(0, 5000) for _ in range(4)))
    if release >= 10:
        for pct, ms in zip((50, 90, 95, 99), sorted(rng.randrange(1, 20) for _ in range(4))):
            out.append("%dth gpu percentile: %dms\n" % (pct, ms))
        out.append("GPU HISTOGRAM: 1ms=%d 2ms=%d 3ms=%d 4ms=%d\n" % tuple(
            rng.randrange(0, 5000) for _ in range(4)))
    newer = release >= PIPELINE_AFTER_HISTOGRAM
    if pipeline is not None and newer:
        out.append(pipeline + "\n")
    if release >= 10:
        out.append("CPU Caches:\n  Glyph Cache: %d,%02d kB (of 683,59 kB)\n"
                   "GPU Caches:\n  Other:\n    Other: 37,00 kB (1 entry)\n"
                   "  Image:\n    Texture: %d,%02d MB (%d entries)\n"
                   "Other Caches:\n                         Current / Maximum\n"
                   "  Layers Total           0,00 kB (numLayers = 0)\n"
                   "Total GPU memory usage:\n  %d bytes, %d,%02d MB (0,95 MB is purgeable)\n"
                   % (rng.randrange(20, 680), rng.randrange(100), rng.randrange(1, 9),
                      rng.randrange(100), rng.randrange(2, 40), 4194304, 4, 0))
    else:
        out.append("Caches:\nCurrent memory usage / total memory usage (bytes):\n"
                   "  TextureCache          %8d / %8d\n"
                   "  LayerCache                   0 / 50331648\n"
                   "  Garbage                      0 /        0\nTotal memory usage:\n"
                   "  %d bytes, %d,%02d MB\n"
                   % (rng.randrange(10**5, 10**7), 75497472, 5242880, 5, 0))
    if pipeline is not None and not newer:
        out.append(pipeline + "\n")
    out.append("\nProfile data in ms:\n\n\t%s/android.view.ViewRootImpl@%x (visibility=0)\n"
               "View hierarchy:\n\n  %s/android.view.ViewRootImpl@%x\n"
               "  %d views, %d,%02d kB of render nodes\n\n"
               "Total ViewRootImpl   : 1\nTotal attached Views : %d\n"
               % (proc, pid * 7919, proc, pid * 7919, 42, 61, 25, 42))
    return "".join(out)


def gfxinfo_dump(release, pipeline, processes=GFX_PROCESSES, seed=0):
    """What `dumpsys gfxinfo` prints: a section per process that draws with
    the UI renderer, each naming its pipeline once (pipeline: the whole line,
    or None for a renderer that names none)."""
    rng = random.Random("gfxinfo/%d/%d" % (release, seed))
    uptime = rng.randrange(10**6, 10**9)
    out = ["Applications Graphics Acceleration Info:\nUptime: %d Realtime: %d\n" % (
        uptime, uptime + rng.randrange(10**6))]
    for i, proc in enumerate(processes):
        out.append(_gfx_section(release, 1200 + 311 * i, proc, pipeline, rng))
    return "".join(out)


def gfxinfo_text(pipeline, release=14):
    """gfxinfo of that release whose sections name this pipeline line."""
    return gfxinfo_dump(release, pipeline)


GLES_NAMES = {"mali": "ARM, Mali-G78", "adreno": "Qualcomm, Adreno (TM) 650",
              "powervr": "Imagination Technologies, PowerVR Rogue GE8320",
              "angle": "Google Inc. (ARM), ANGLE (ARM, Mali-G78, OpenGL ES 3.2)"}


def engine_at_boot(release, backend, default=None):
    """The engine the compositor runs: the property as it was when the
    compositor started, where the release accepts that value."""
    if backend in renderengine.accepted_backends(release):
        return backend
    return default or renderengine.default_engine(release)


def render_engine_section(release, engine, egl="mali", ganesh=None, graphite=False):
    """The render engine's part of `dumpsys SurfaceFlinger`: the header that
    names the engine (none for the old GLES engine), then a few of its lines.
    ganesh: the later 15 builds' header (the only one 16 prints)."""
    ganesh = release >= 16 if ganesh is None else ganesh
    gles = "OpenGL ES 3.2 v1.r32p1" if egl != "angle" else "OpenGL ES 3.2"
    body = ("EGL implementation : %s Android META-EGL\n"
            "EGL extensions: EGL_KHR_image EGL_KHR_image_base EGL_ANDROID_native_fence_sync "
            "EGL_KHR_wait_sync EGL_ANDROID_recordable\n"
            "GLES: %s, %s\n" % ("1.4" if release < 10 else "1.5",
                                GLES_NAMES.get(egl, GLES_NAMES["mali"]), gles))
    if engine in ("gles", "threaded") or release < 12:
        return body + "RenderEngine program cache size for protected context: 0\n"
    if release < 14:
        return " ------------RE-----------------\n" + body + "Skia CPU Caches: 1.15 MB\n"
    kind = "Vulkan" if engine.startswith("skiavk") else "GLES"
    if ganesh or graphite:
        kind += " (Graphite)" if graphite and kind == "Vulkan" and release >= 15 else " (Ganesh)"
    head = "------------RE " + kind + "-" * (12 if kind.startswith("GLES") else 10)
    body = body if kind.startswith("GLES") else (
        "Vulkan device initialized: 1\nVulkan API version: 1.3.255\nDevice: Mali-G78\n")
    return head + "\n" + body + "Skia CPU Caches: 1.15 MB\n"


def surfaceflinger_dump(release, engine, egl="mali", ganesh=None, graphite=False):
    """A short `dumpsys SurfaceFlinger`: the render engine's section under
    the global state, with a little of what stands around it."""
    return ("Build configuration: [sf PRESENT_TIME_OFFSET=0 FORCE_HWC_FOR_RBG_TO_YUV=0 "
            "MAX_VIRT_DISPLAY_DIM=4096 RUNNING_WITHOUT_SYNC_FRAMEWORK=0 "
            "NUM_FRAMEBUFFER_SURFACE_BUFFERS=3]\n\n"
            "Display 4619827259835644672 (HWC display 0): port=0 pnpId=GGL displayName=\"EMU\"\n\n"
            "Visible layers (count = 3)\n"
            "  - com.android.systemui.ImageWallpaper#0\n"
            "  - StatusBar#1\n  - NavigationBar0#2\n\n"
            "SurfaceFlinger global state:\n"
            "Total missed frame count: 0\nHWC missed frame count: 0\nGPU missed frame count: 0\n"
            + render_engine_section(release, engine, egl, ganesh, graphite) +
            "\nHardware Composer state:\n  HWC: supports the display's modes\n")
