"""debug.renderengine.backend: the values the compositor (SurfaceFlinger) of
each release takes, read once when it starts, and the engine it runs where
the property names none it takes."""

SKIA_BACKENDS = ("skiagl", "skiaglthreaded", "skiavk", "skiavkthreaded")
OLD_GLES_BACKENDS = ("gles", "threaded")


def accepted_backends(release):
    """The values the compositor of a release takes. Android 9 has no such
    property; 10 and 11 take gles only; 12 and 13 the GL ones (13 logs any
    other value as unknown and runs its default: the Vulkan values came with
    14); 14 from QPR3, 15 and 16 the Skia ones only (14 as first released
    also took gles and threaded, which the release string cannot tell
    apart)."""
    if release < 10:
        return ()
    if release < 12:
        return ("gles",)
    if release < 14:
        return OLD_GLES_BACKENDS + ("skiagl", "skiaglthreaded")
    return SKIA_BACKENDS


def before_qpr3_only(release, value):
    """Whether the value is one 14 as first released took and 14 from QPR3
    does not: the release string cannot tell which a phone runs."""
    return release == 14 and value in OLD_GLES_BACKENDS


def default_engine(release):
    """What the compositor runs where the property names nothing it takes
    (the device's flags may choose Vulkan from 14; this is the GL default)."""
    return "gles" if release < 12 else "skiaglthreaded"
