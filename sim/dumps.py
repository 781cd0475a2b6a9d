"""What the simulated device's dump services print, release by release:
`dumpsys gpu` (the GPU statistics service, from Android 10) and
`dumpsys gfxinfo` (the UI renderer). Values vary from record to record but
are seeded, so a dump is the same on every run."""

import random
from dataclasses import dataclass, field

# App record lines in the order every release prints them, each with the
# first release that prints it; a release prints every line of its own and
# of the earlier releases.
APP_LINES = [
    ("appPackageName", 10), ("driverVersionCode", 10), ("cpuVulkanInUse", 10),
    ("falsePrerotation", 11), ("gles1InUse", 11), ("angleInUse", 13),
    ("createdGlesContext", 14), ("createdVulkanDevice", 14), ("createdVulkanSwapchain", 14),
    ("vulkanApiVersion", 14), ("vulkanDeviceFeaturesEnabled", 14),
    ("glDriverLoadingTime", 10), ("angleDriverLoadingTime", 10), ("vkDriverLoadingTime", 10),
    ("vulkanInstanceExtensions", 14), ("vulkanDeviceExtensions", 14),
    ("vulkanEngineNames", 15),
]
LIST_LINES = ("glDriverLoadingTime", "angleDriverLoadingTime", "vkDriverLoadingTime",
              "vulkanInstanceExtensions", "vulkanDeviceExtensions", "vulkanEngineNames")
DRIVER_LINES = ("driverPackageName", "driverVersionName", "driverVersionCode", "driverBuildTime",
                "glLoadingCount", "glLoadingFailureCount", "angleLoadingCount",
                "angleLoadingFailureCount", "vkLoadingCount", "vkLoadingFailureCount",
                "vulkanVersion", "cpuVulkanVersion", "glesVersion")
MAX_APP_RECORDS = 100
# From 13 a full table drops this many of its least recently updated records.
DROPPED_WHEN_FULL = 10
FIRST_GPU_SERVICE = 10
VULKAN_1_3 = 0x403000


def max_loading_times(release):
    return 16 if release >= 14 else 50


def app_lines(release):
    return [name for name, since in APP_LINES if release >= since]


@dataclass
class App:
    """What one app did at its last start, as the statistics service saw it."""
    pkg: str
    angle: int = 0          # its GLES calls went to ANGLE
    vulkan: int = 0         # it made a Vulkan swapchain (renders through Vulkan)
    driver_version: int = 0  # 0: the system driver (and ANGLE); else the updatable one
    engines: list = field(default_factory=list)  # Vulkan engine names, "" allowed
    loads: int = 1          # driver loads recorded since the last collection
    extensions: int = None  # Vulkan device extensions it enabled (None: some)


def _times(rng, n):
    # Nanoseconds, now and then past 2^31: the service prints a 64-bit
    # figure as 32-bit, so those come out negative.
    out = []
    for _ in range(n):
        t = rng.randrange(8_000_000, 95_000_000)
        if rng.random() < 0.08:
            t = rng.randrange(1 << 31, 1 << 32) - (1 << 32)
        out.append(str(t))
    return out


def _list_line(name, items):
    return name + ":" + "".join(" " + i for i in items)


def app_record(release, app, ui_vulkan=False):
    """One app record, followed by its empty line. ui_vulkan: the device's UI
    renderer draws with Vulkan, which from 14 every app's record shows."""
    rng = random.Random("%s/%d/%d" % (app.pkg, app.driver_version, release))
    ui_vulkan = ui_vulkan and release >= 14
    n_ext = app.extensions if app.extensions is not None else rng.randrange(20, 101)
    if release >= 15:
        n_ext = min(n_ext, 100)
    device = 1 if app.vulkan or ui_vulkan else 0
    gles = 0 if app.vulkan and not ui_vulkan else 1
    cap = max_loading_times(release)
    loads = min(app.loads, cap)
    engines = (["android framework"] if ui_vulkan else []) + list(app.engines)
    values = {
        "appPackageName": app.pkg,
        "driverVersionCode": str(app.driver_version),
        "cpuVulkanInUse": "0",
        "falsePrerotation": "0",
        "gles1InUse": "0",
        "angleInUse": str(app.angle),
        "createdGlesContext": str(gles),
        "createdVulkanDevice": str(device),
        "createdVulkanSwapchain": str(app.vulkan),
        "vulkanApiVersion": "0x%x" % (VULKAN_1_3 if device else 0),
        "vulkanDeviceFeaturesEnabled": "0x%x" % (rng.randrange(1, 1 << 30) if device else 0),
        "glDriverLoadingTime": _times(rng, loads if gles else 0),
        "angleDriverLoadingTime": _times(rng, loads if app.angle else 0),
        "vkDriverLoadingTime": _times(rng, loads if device else 0),
        "vulkanInstanceExtensions": ["0x%x" % rng.getrandbits(32)
                                     for _ in range(rng.randrange(3, 12) if device else 0)],
        "vulkanDeviceExtensions": ["0x%x" % rng.getrandbits(32)
                                   for _ in range(n_ext if device else 0)],
        "vulkanEngineNames": [e + "," for e in engines],
    }
    lines = []
    for name in app_lines(release):
        if name in LIST_LINES:
            lines.append(_list_line(name, values[name]))
        else:
            lines.append("%s = %s" % (name, values[name]))
    return "\n".join(lines) + "\n\n"


def driver_record(pkg="system", version_code=0, version_name=""):
    """A driver record: the system driver's, or an updatable driver package's."""
    rng = random.Random("driver/%s/%d" % (pkg, version_code))
    gl, vk, angle = rng.randrange(200, 900), rng.randrange(50, 400), rng.randrange(0, 60)
    values = {
        "driverPackageName": pkg,
        # Most drivers leave the name empty, so its line ends with a space.
        "driverVersionName": version_name,
        "driverVersionCode": str(version_code),
        "driverBuildTime": str(1700000000 + version_code if version_code else 0),
        "glLoadingCount": str(gl),
        "glLoadingFailureCount": "0",
        "angleLoadingCount": str(angle),
        "angleLoadingFailureCount": "0",
        "vkLoadingCount": str(vk),
        "vkLoadingFailureCount": str(rng.randrange(0, 3)),
        "vulkanVersion": str(VULKAN_1_3 + 0xff),
        "cpuVulkanVersion": str(0x401000),
        "glesVersion": str(196610),
    }
    return "".join("%s = %s\n" % (name, values[name]) for name in DRIVER_LINES) + "\n"


def kept_records(release, apps):
    """The records the service still holds after these starts, oldest update
    first: one per package and driver version, at most 100. Until 12L a
    full table takes no new app; from 13 it drops its ten least recently
    updated records to make room."""
    table = {}
    for app in apps:
        key = (app.pkg, app.driver_version)
        if key in table:
            del table[key]
        elif len(table) >= MAX_APP_RECORDS:
            if release < 13:
                continue
            for old in list(table)[:DROPPED_WHEN_FULL]:
                del table[old]
        table[key] = app
    return list(table.values())


def gpu_dump(release, apps, driver0="", driver1="", drivers=("system",), ui_vulkan=False,
             seed=0, shuffle=True):
    """What `dumpsys gpu` prints on that release after the apps started in
    this order (a later entry of the same package and driver version is a
    later start), or None on a release without the service. drivers: the
    packages with a driver record (an updatable one as (name, version))."""
    if release < FIRST_GPU_SERVICE:
        return None
    rng = random.Random("gpu/%d/%d" % (release, seed))
    parts = ["Stable Game Driver: %s\nPre-release Game Driver: %s\n\n" % (
        driver0 or "unsupported", driver1 or "unsupported")]
    if release >= 12:
        procs = sorted(rng.sample(range(600, 32000), 6))
        sizes = [rng.randrange(1 << 20, 200 << 20) for _ in procs]
        parts.append("Memory snapshot for GPU 0:\nGlobal total: %d\n" % (sum(sizes) + (64 << 20)) +
                     "".join("Proc %d total: %d\n" % (p, s) for p, s in zip(procs, sizes)) + "\n")
    for d in drivers:
        parts.append(driver_record(*d) if isinstance(d, tuple) else driver_record(d))
    # The service keeps its records in a hash table, so they print in no
    # fixed order.
    records = [app_record(release, a, ui_vulkan) for a in kept_records(release, apps)]
    if shuffle:
        rng.shuffle(records)
    parts += records
    if release >= 13:
        uids = sorted(rng.sample(range(10050, 10400), min(8, len(apps)) or 1))
        parts.append("GPU work information.\ngpu_id uid total_active_duration_ns "
                     "total_inactive_duration_ns\n" +
                     "".join("0 %d %d %d\n" % (u, rng.randrange(10**6, 10**11),
                                               rng.randrange(10**6, 10**11)) for u in uids) + "\n")
    return "".join(parts)


def gpu_record(pkg, angle=0, swapchain=0, release=14, driver_version=0, engines=(), loads=1,
               extensions=None):
    """One app record of that release, for scenarios that lay out a dump
    record by record."""
    return app_record(release, App(pkg, angle=angle, vulkan=swapchain,
                                   driver_version=driver_version, engines=list(engines),
                                   loads=loads, extensions=extensions))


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


# The compositor's render engine: the values of debug.renderengine.backend
# each release accepts (Android 9 does not read the property), and the
# engine it runs when the property is unset or holds another value.
ACCEPTED_BACKENDS = {
    10: ("gles",), 11: ("gles",),
    12: ("gles", "threaded", "skiagl", "skiaglthreaded"),
    13: ("gles", "threaded", "skiagl", "skiaglthreaded"),
}
SKIA_BACKENDS = ("skiagl", "skiaglthreaded", "skiavk", "skiavkthreaded")
GLES_NAMES = {"mali": "ARM, Mali-G78", "adreno": "Qualcomm, Adreno (TM) 650",
              "powervr": "Imagination Technologies, PowerVR Rogue GE8320",
              "angle": "Google Inc. (ARM), ANGLE (ARM, Mali-G78, OpenGL ES 3.2)"}


def default_engine(release):
    return "gles" if release < 12 else "skiaglthreaded"


def engine_at_boot(release, backend, default=None):
    """The engine the compositor runs: the property as it was when the
    compositor started, where the release accepts that value."""
    accepted = ACCEPTED_BACKENDS.get(release, SKIA_BACKENDS if release >= 14 else ())
    return backend if backend in accepted else (default or default_engine(release))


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
