"""What a run would do on a phone: the phone read as the field kit reads it
(fieldkit/kitparts.py), laid out as the same simulated device a collected
file makes, and the host build of the tool run on it (sim/replay.py); the
phone is only read. The plan and the ANGLE trial start from it, so every
plan also replays the parts a collected file holds."""

import datetime
import os
import shutil
import tempfile
from collections import namedtuple

from sim import replay
from vqrdeploy.fieldkit import fileformat, kitparts, replayphone
from vqrdeploy.text import Failed
from vqrdeploy.phone.state import LIST_FILE_CMD, LIST_TYPE_CMD, push_blocker, state_of
from vqrdeploy.android.rules import (BACKEND_PROP, PHONE_GAME_LIST, SETTING_KEYS,
                                     installed_packages, list_kind, maker_switch)


# A prediction: the phone's state before (phone.state_of's), the replayed
# run's result (replay.run's), where the game list came from, the time the
# statistics were read, and what the phone says of itself: the packages it
# has (None when pm could not say), the game list's bytes replayed (None
# when no file was) and its maker's switch (rules.maker_switch).
Prediction = namedtuple("Prediction", "before run source taken installed game_list maker")


def state_before(serial, c):
    """The phone's state (phone.state_of) from its parts."""
    values = [kitparts.text_of(c, "settings get global %s 2>/dev/null" % key)
              for key in SETTING_KEYS]
    listing = c.parts[kitparts.LISTING]
    return state_of(serial, listing.text, listing.status, values,
                    kitparts.text_of(c, "getprop %s 2>/dev/null" % BACKEND_PROP))


def game_list_of(serial, c, gamelist_path):
    """(what the run would find at the game list's path, as
    simdevice.make_at takes it, and what the plan says of where it came
    from)."""
    kind = list_kind(kitparts.text_of(c, LIST_TYPE_CMD))
    if gamelist_path:
        # As the run: a list is pushed over a file or a link, and over
        # anything else it is refused before the run starts.
        blocker = push_blocker(serial, kind)
        if blocker:
            raise Failed(blocker + "; a run would start nothing")
        with open(gamelist_path, "rb") as f:
            return f.read(), gamelist_path
    if kind == "file" and kitparts.part_of(c, LIST_FILE_CMD).status != 0:
        raise Failed("%s: %s on the phone could not be read: try again" % (
            serial, PHONE_GAME_LIST))
    form = kitparts.list_form(c)
    if kind == "file":
        return form, PHONE_GAME_LIST + " on the phone"
    if kind is None:
        return None, "none (no %s on the phone)" % PHONE_GAME_LIST
    # The tool refuses every kind alike; a link is followed.
    return form, "%s on the phone, which is a %s" % (PHONE_GAME_LIST, kind)


def predict(serial, gamelist_path, binary, devsim):
    """What a run would do on the phone, a Prediction."""
    c = fileformat.Collected(None, serial, False, kitparts.read_parts(serial))
    before = state_before(serial, c)
    taken = datetime.datetime.now(datetime.timezone.utc).strftime("%H:%M:%S UTC")
    form, source = game_list_of(serial, c, gamelist_path)
    # The phone's own answers: nothing in them is refused as a file's edit
    # would be, and the file's warnings (its lines, the host build standing
    # in for the phone's ABI) are not the plan's.
    made = kitparts.device_of(c, strict=False)
    work = tempfile.mkdtemp(prefix="vqr_plan_")
    try:
        replayphone.device(os.path.join(work, "device"), made)
        try:
            r = replay.run(os.path.join(work, "device"), form, binary, devsim)
        except replay.Failed as e:
            raise Failed("%s: %s" % (serial, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    packages = kitparts.part_of(c, "pm list packages 2>/dev/null")
    props = made.device["props"]
    return Prediction(before, r, source, taken, installed_packages(packages.text, packages.status),
                      form if isinstance(form, bytes) else None,
                      maker_switch(*(props.get(name, b"").decode("utf-8", "surrogateescape")
                                     for name in ("ro.product.manufacturer",
                                                  "ro.product.brand"))))
