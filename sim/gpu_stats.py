"""What the simulated device's GPU statistics service (`dumpsys gpu`, from
Android 10) prints, release by release: its app records, driver records and
the whole dump. Values vary from record to record but are seeded, so a dump
is the same on every run. sim/devsim/gpu_stats.cpp updates these records as
apps start."""

import random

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


class App:
    """What one app did at its last start, as the statistics service saw it.
    (A plain class: this module is loaded by every deploy with --sim, and
    dataclasses costs more to import than the rest of it.)"""

    def __init__(self, pkg, angle=0, vulkan=0, driver_version=0, engines=None, loads=1,
                 extensions=None):
        self.pkg = pkg
        self.angle = angle              # its GLES calls went to ANGLE
        self.vulkan = vulkan            # it made a Vulkan swapchain (renders through Vulkan)
        # 0: the system driver (and ANGLE); else the updatable one
        self.driver_version = driver_version
        self.engines = list(engines or [])    # Vulkan engine names, "" allowed
        self.loads = loads              # driver loads recorded since the last collection
        self.extensions = extensions    # Vulkan device extensions it enabled (None: some)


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
