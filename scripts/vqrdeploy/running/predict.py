"""What a run would do on a phone: the phone's state read, laid out as a
simulated device and the host build of the tool run on it (sim/replay.py);
the phone is only read. The plan and the ANGLE trial start from it."""

import datetime
import os
import shutil
import tempfile
from collections import namedtuple

from sim import replay, simdevice
from vqrdeploy.phone.adbio import adb
from vqrdeploy.text import Failed, encode
from vqrdeploy.phone.state import LIST_TYPE_CMD, PACKAGES_CMD, push_blocker, read_tool_view
from vqrdeploy.android.rules import (BACKEND_PROP, PHONE_GAME_LIST, installed_packages, list_kind,
                                     maker_switch)


# A prediction: the phone's state before (phone.read_state's), the replayed
# run's result (replay.run's), where the game list came from, the time the
# statistics were read, and what the phone says of itself: the packages it
# has (None when pm could not say), the game list's bytes replayed (None
# when no file was) and its maker's switch (rules.maker_switch).
Prediction = namedtuple("Prediction", "before run source taken installed game_list maker")


def predict(serial, gamelist_path, binary, devsim):
    """What a run would do on the phone, a Prediction."""
    before, props, gpu, pipeline, (listed, packages) = read_tool_view(
        serial, [LIST_TYPE_CMD, PACKAGES_CMD])
    kind = list_kind(listed)
    taken = datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S UTC")
    work = tempfile.mkdtemp(prefix="vqr_plan_")
    try:
        list_file = os.path.join(work, "gamelist.txt")
        form = None
        if gamelist_path:
            # As the run: a list is pushed over a file or a link, and over
            # anything else it is refused before the run starts.
            blocker = push_blocker(serial, kind)
            if blocker:
                raise Failed(blocker + "; a run would start nothing")
            shutil.copyfile(gamelist_path, list_file)
            source = gamelist_path
        elif kind not in (None, "file"):
            # The tool refuses every kind alike; a link is followed.
            form = ("link", PHONE_GAME_LIST + ".target") if kind == "link" else \
                kind if kind in simdevice.SPECIAL_FORMS else "pipe"
            source = "%s on the phone, which is a %s" % (PHONE_GAME_LIST, kind)
        elif kind == "file" and adb(serial, "pull", PHONE_GAME_LIST, list_file).returncode == 0:
            source = PHONE_GAME_LIST + " on the phone"
        elif kind == "file":
            raise Failed("%s: %s on the phone could not be read: try again" % (
                serial, PHONE_GAME_LIST))
        else:
            source = "none (no %s on the phone)" % PHONE_GAME_LIST
        if os.path.isfile(list_file):
            with open(list_file, "rb") as f:
                form = f.read()
        props[BACKEND_PROP] = before[("property", BACKEND_PROP)]
        simdevice.Device(
            os.path.join(work, "device"),
            props={k: encode(v) for k, v in props.items() if v is not None},
            gpu=encode(gpu), gfxinfo=encode(pipeline),
            settings={k: encode(v) for (kind, k), v in before.items()
                      if kind == "setting" and v is not None})
        try:
            r = replay.run(os.path.join(work, "device"), form, binary, devsim)
        except replay.Failed as e:
            raise Failed("%s: %s" % (serial, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return Prediction(before, r, source, taken, installed_packages(packages),
                      form if isinstance(form, bytes) else None,
                      maker_switch(props["ro.product.manufacturer"], props["ro.product.brand"]))
