"""The tool's Indonesian console lines in English. The tool's own text is
shown as it is; under each of these lines deploy and the demo print one
English line: what it says, what it means and what to do. One table, keyed
by the tool's exact lines, for everything that shows the tool's console."""

import re

from vqrdeploy.android.rules import check_game_list

PREFIX = "  en: "
MOST_LINES = 5

# (the tool's line, exactly, with its printf arguments as groups; the English)
TABLE = [
    (r"Gagal buka (.*)",
     '"Could not open %s": the game list is missing, unreadable or not a regular file; the '
     "run changed nothing but the report log (status 1). Put a game list there: scripts/deploy "
     "pushes the GAMELIST it is given."),
    (r"gamelist\.txt kosong / tidak ditemukan\.",
     '"gamelist.txt empty / not found": the list was read but holds no package name%s; the '
     "run changed nothing but the report log (status 1). Put package names in it, one a line."),
    (r"\[!\] ANGLE pkgs/values count mismatch \((\d+) vs (\d+)\) -- BATAL apply, fallback semua "
     r"ke native",
     '"... apply CANCELLED, everything falls back to native": the %s packages and %s values '
     "of the ANGLE pair would not line up, and Android ignores such a pair, so it was not "
     "written and every ANGLE candidate counts as native. Report it, with your game list."),
    (r"\[!\] Device ini TIDAK punya Updatable Game Driver \(ro\.gfx\.driver\.0/1 kosong\)\.",
     '"This device does NOT have an updatable game driver (ro.gfx.driver.0/1 empty)": its '
     "opt-in list was deleted rather than written, and games without figures counted as GLES. "
     "Nothing to do: most phones have none."),
    (r"    Game Driver opt-in DI-SKIP total -- ANGLE tetap dicoba independen\.",
     '"Game driver opt-in SKIPPED entirely -- ANGLE is still tried on its own": the ANGLE '
     "choices were made all the same. Nothing to do."),
    (r"\[i\] Device ini sudah pakai ANGLE sebagai driver sistem default -- per-app selection "
     r"tidak relevan\.",
     '"This device already uses ANGLE as its default system driver -- per-app selection is not '
     'relevant": every app runs on ANGLE, and Android ignores a per-app "native". Nothing to '
     "do."),
]
COMPILED = [(re.compile(key), english) for key, english in TABLE]
EMPTY_LIST = 1


def why_empty(game_list):
    """Why a game list that the tool opened gave it no name, from the host
    side's own reading of it (rules.check_game_list); "" when unknown."""
    if game_list is None:
        return ""
    names, problems = check_game_list(game_list)
    if names:
        return ""
    if not problems:
        return (" (the file is empty)" if not game_list.strip() else
                " (it holds only blank lines and # comments)")
    said = ["line %d: %s" % (p.line, p.reason) for p in problems[:MOST_LINES]]
    if len(problems) > MOST_LINES:
        said.append("and %d more" % (len(problems) - MOST_LINES))
    return " (%s)" % "; ".join(said)


def english(line, game_list=None):
    """The English line for one of the tool's lines, None for a line that
    needs none. game_list: the list the tool read (bytes), or a function
    that gives it, asked only when the list is found empty."""
    for n, (key, text) in enumerate(COMPILED):
        m = key.fullmatch(line)
        if m:
            if n == EMPTY_LIST:
                return PREFIX + text % why_empty(game_list() if callable(game_list)
                                                 else game_list)
            return PREFIX + text % m.groups()
    return None


def annotate(console, game_list=None):
    """The console text with the English line under each Indonesian one."""
    out = []
    for line in console.split("\n"):
        out.append(line)
        said = english(line, game_list)
        if said:
            out.append(said)
    return "\n".join(out)
