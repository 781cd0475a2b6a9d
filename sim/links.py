"""A link put in place in one step: the commands on one simulated phone, and
the deploys that serve several phones at once, make the same links side by
side, and none of them may find one half made or fail on another's."""

import os


def relink(link, target):
    """Points link at target in one step; a link that points there already
    is left as it is."""
    if os.path.islink(link) and os.readlink(link) == target:
        return
    new = "%s.%s" % (link, os.urandom(8).hex())
    os.symlink(target, new)
    try:
        os.replace(new, link)
    except OSError:
        os.remove(new)
        raise
