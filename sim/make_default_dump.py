"""Writes the default device's GPU statistics dump: one driver record and
about 150 app records in the layout of Android 14, some apps with two records
(one per driver version). Seeded, so the file is the same every time."""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simdevice  # noqa: E402

GAMES = {
    # the games of the default game list: (angleInUse, createdVulkanSwapchain)
    "com.tencent.ig": (0, 1),
    "com.miHoYo.GenshinImpact": (0, 1),
    "com.mobile.legends": (0, 0),
    "com.dts.freefireth": (0, 0),
    "com.supercell.clashofclans": (1, 0),
    "com.roblox.client": (0, 1),
    "com.activision.callofduty.shooter": (0, 1),
    "com.kiloo.subwaysurf": (0, 0),
    "com.king.candycrushsaga": (1, 0),
    "com.garena.game.codm": (0, 0),
}


def main(path):
    rng = random.Random(20261216)
    words = ["alpha", "nova", "pixel", "forge", "quest", "tiles", "racer", "farm",
             "chess", "city", "snake", "rush", "bird", "tower", "craft", "hero"]
    apps = set()
    while len(apps) < 140:
        apps.add("com.%s.%s%d" % (rng.choice(words), rng.choice(words), rng.randrange(100)))
    records = []
    for pkg in sorted(apps):
        swap = 1 if rng.random() < 0.3 else 0
        records.append(simdevice.gpu_record(pkg, angle=0, swapchain=swap,
                                            extensions=rng.randrange(8, 160)))
    for pkg, (angle, swap) in GAMES.items():
        # an older record from the system driver, then the current one
        if rng.random() < 0.5:
            records.append(simdevice.gpu_record(pkg, angle=0, swapchain=0, driver_version=0))
        records.append(simdevice.gpu_record(pkg, angle=angle, swapchain=swap,
                                            driver_version=514, extensions=120))
    rng.shuffle(records)
    with open(path, "w") as f:
        f.write(simdevice.DRIVER_RECORD.format(pkg="com.example.gamedriver"))
        f.write("".join(records))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(simdevice.PROFILE_DIR, "default-gpu.txt"))
