"""Writes the default device's GPU statistics dump: an Android 16 phone on
which some 150 apps started since the statistics were last collected, so the
service holds its limit of 100 app records (the least recently updated were
dropped), games among them, one game with a record for each of two drivers.
Seeded, so the file is the same every time."""

import os
import random
import sys

from sim import gpu_stats, profile as profiles

RELEASE = 16
GAME_DRIVER = ("com.example.gamedriver", 514)
App = gpu_stats.App

# The games of the default game list as they last started; com.netease.newgame
# never started since the last collection and has no record.
GAMES = [
    # opted in to the game driver earlier and opted out since, so it has a
    # record for each driver (the second at the end)
    App("com.tencent.ig", vulkan=1, engines=["UnrealEngine4"], driver_version=514, loads=4),
    App("com.miHoYo.GenshinImpact", vulkan=1, engines=[""], loads=2),
    App("com.mobile.legends", loads=5),
    App("com.dts.freefireth", loads=2),
    App("com.supercell.clashofclans", angle=1, loads=3),
    App("com.roblox.client", vulkan=1, engines=["Roblox Engine"]),
    App("com.activision.callofduty.shooter", vulkan=1, engines=["UnrealEngine4"], loads=2),
    App("com.kiloo.subwaysurf"),
    App("com.king.candycrushsaga", angle=1, loads=6),
    App("com.garena.game.codm"),
    App("com.tencent.ig", vulkan=1, engines=["UnrealEngine4"], loads=2),
]


def default_apps():
    """Every start since the last collection, oldest first."""
    rng = random.Random(20261216)
    words = ["alpha", "nova", "pixel", "forge", "quest", "tiles", "racer", "farm",
             "chess", "city", "snake", "rush", "bird", "tower", "craft", "hero"]
    names = set()
    while len(names) < 140:
        names.add("com.%s.%s%d" % (rng.choice(words), rng.choice(words), rng.randrange(100)))
    others = [App(n, vulkan=1 if rng.random() < 0.2 else 0, loads=rng.randrange(1, 4))
              for n in sorted(names)]
    starts = [rng.choice(others) for _ in range(150)]
    starts.insert(100, App("com.old.app", driver_version=514))
    return starts + GAMES


def default_dump():
    p = profiles.load("default")
    return gpu_stats.gpu_dump(RELEASE, default_apps(), driver0=p["props"]["ro.gfx.driver.0"],
                              drivers=["system", GAME_DRIVER], ui_vulkan=True, seed=RELEASE)


def main(path):
    with open(path, "w") as f:
        f.write(default_dump())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(profiles.PROFILE_DIR, "default-gpu.txt"))
