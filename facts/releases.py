"""Android releases and their API levels (ro.build.version.sdk).

The release string alone cannot always tell: 12L is release "12" with API
32, and a preview build names its release with a code word. The API level is
what a phone's platform itself goes by, so it is read first; the release
string is the fallback for a phone that does not say its API level."""

import re

# ro.build.version.release -> API level, for the releases a phone may run.
API_OF_RELEASE = {"6.0": 23, "7.0": 24, "7.1": 25, "8.0": 26, "8.1": 27, "9": 28, "10": 29,
                  "11": 30, "12": 31, "13": 33, "14": 34, "15": 35, "16": 36}
# API level -> the release as people name it (32 is 12L).
RELEASE_OF_API = {21: "5.0", 22: "5.1", 23: "6.0", 24: "7.0", 25: "7.1", 26: "8.0", 27: "8.1", 28: "9", 29: "10", 30: "11", 31: "12", 32: "12L",
                  33: "13", 34: "14", 35: "15", 36: "16"}
# A preview build names its release with a code word and runs the code of the
# release to come (its sdk names the last release's): newer than any.
NEWEST_API = 99
# The tool is built for Android 9 (API 28) and later: its settings, its
# statistics service and its render engine property came then or after.
OLDEST_SERVED_API = 28


def api_of(sdk_text, release_text=""):
    """The phone's API level: ro.build.version.sdk when it holds a number,
    else the one its release string names ("8.1.0" is 27), else None."""
    sdk = (sdk_text or "").strip()
    if sdk.isdigit():
        return int(sdk)
    m = re.match(r"(\d+)(?:\.(\d+))?", (release_text or "").strip())
    if not m:
        return None
    major, minor = m.group(1), m.group(2) or "0"
    return API_OF_RELEASE.get(major + "." + minor, API_OF_RELEASE.get(major))


def api_level(sdk_text, release_text):
    """The API level the phone's platform code goes by: as api_of, but a
    preview build (or a phone that says neither) is the newest."""
    text = (release_text or "").strip()
    api = None if text[:1].isalpha() else api_of(sdk_text, text)
    return NEWEST_API if api is None else api


def served(api):
    """Whether the tool runs on a phone of that API level (unknown: yes, as
    the phone's own answers then decide)."""
    return api is None or api >= OLDEST_SERVED_API


def needs_newer(sdk_text, release_text):
    """Why the tool cannot serve the phone, or None when it can."""
    api = api_of(sdk_text, release_text)
    if served(api):
        return None
    # "8.0.0" is said as people say it, 8.0; only digits are taken from the
    # phone's text.
    m = re.match(r"\d+(\.\d+)?", (release_text or "").strip())
    release = m.group() if m else RELEASE_OF_API.get(api)
    runs = "Android %s (API %d)" % (release, api) if release else "API %d" % api
    return "the tool needs Android 9 (API 28) or later; this phone runs " + runs
