"""The compositor's render engine as its dump shows it, beside the value of
debug.renderengine.backend: which engine a value starts on a release, and
whether the one running is it. Plain functions of text: no adb."""

import re

from facts.renderengine import accepted_backends

# The compositor's render engine header, as 12 to 16 print it.
ENGINE_HEADER = re.compile(r"\s*-+RE( (GLES|Vulkan)( \((Ganesh|Graphite)\))?)?-+\s*")


def engine_of(lines):
    """The engine the compositor runs, from its dump's lines: (kind, the
    header line), kind GLES, Vulkan, Skia (12 and 13 do not say which) or
    old GLES; (None, None) when the dump names none."""
    for line in lines:
        m = ENGINE_HEADER.fullmatch(line)
        if m:
            return (m.group(2) or "Skia"), (m.group(1) or "").strip()
    if any("EGL implementation" in line for line in lines):
        return "old GLES", None
    return None, None


def backend_kind(value, release):
    """The engine kind (as engine_of names it) a backend value starts."""
    if value in ("gles", "threaded"):
        return "old GLES"
    if release < 14:
        return "Skia"
    return "Vulkan" if value.startswith("skiavk") else "GLES"


def backend_in_use(value, kind, release):
    """Whether the engine the compositor runs (kind, as engine_of names it) is
    the one the backend value starts on that release, as far as its dump
    shows: a value the release does not take starts the device's default."""
    return (value in accepted_backends(release) and kind is not None
            and backend_kind(value, release) == kind)
