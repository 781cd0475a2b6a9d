"""The comparison of the builds' run records lets no light scenario go unrun:
between them, the partial runs of the builds that share the light subset run
every scenario one of them leaves to another build."""

import contextlib
import io
import json
import os
import tempfile
import unittest

import compare_runs
from harness import light_share

# Calls that reach every stage the subset must reach.
CALLS = [[-20, "getprop", "ro.build.version.release"], [-20, "dumpsys", "gpu"],
         [-20, "settings", "put", "global", "angle_gl_driver_selection_values", "angle"],
         [-20, "am", "force-stop", "com.a"],
         [-20, "settings", "put", "global", "updatable_driver_production_opt_in_apps", "com.a"],
         [-20, "settings", "delete", "global", "updatable_driver_production_opt_out_apps"],
         [-20, "setprop", "debug.renderengine.backend", "skiavkthreaded"]]


def runs(test, statuses=(0,)):
    return [{"run": "%s#%d" % (test, i), "seen": {"status": s, "calls": CALLS, "log": "report"}}
            for i, s in enumerate(statuses, 1)]


# Every partial run runs "every" (all three exit statuses), "both" is light
# and run by each, "heavy" is no light scenario, "for64" and "for32" are each
# one build's share.
BASE = runs("t.every", (0, 1, 2)) + runs("t.both") + runs("t.heavy") + runs("t.for64") + \
    runs("t.for32")


def partial(share, left_to=None):
    """The record of a partial run for the build named share; left_to maps
    a scenario to the share the harness left it to."""
    left_to = dict({"t.for64": "velquor64", "t.for32": "velquor32"}, **(left_to or {}))
    recs = runs("t.every", (0, 1, 2)) + runs("t.both") + [{"left_out": "t.heavy"}]
    for test, owner in sorted(left_to.items()):
        recs += runs(test) if owner == share else [{"left_out": test, "share": owner}]
    return recs


class PartialRunsCoverTheLightSubset(unittest.TestCase):
    def compare(self, *partials):
        with tempfile.TemporaryDirectory(prefix="vqr_compare_") as tmp:
            paths = []
            for i, recs in enumerate((BASE,) + partials):
                paths.append(os.path.join(tmp, "r%d.jsonl" % i))
                with open(paths[-1], "w") as f:
                    f.writelines(json.dumps(r) + "\n" for r in recs)
            args = [paths[0]] + [a for p in paths[1:] for a in ("--partial", p)]
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = compare_runs.main(args)
            return status, out.getvalue()

    def test_a_scenario_left_to_a_share_no_partial_run_ran_fails(self):
        cases = [
            ("each build runs its share", [partial("velquor64"), partial("velquor32")], None),
            ("a misspelt share", [partial("velquor64", {"t.for32": "velqour32"}),
                                  partial("velquor32", {"t.for32": "velqour32"})],
             "t.for32: left to the share of velqour32"),
            ("one build's record alone", [partial("velquor64")],
             "t.for32: left to the share of velquor32"),
            ("both runs for the same build", [partial("velquor64"), partial("velquor64")],
             "t.for32: left to the share of velquor32"),
        ]
        for name, partials, said in cases:
            with self.subTest(name):
                status, out = self.compare(*partials)
                self.assertEqual(status, 1 if said else 0, out)
                if said:
                    self.assertIn(said, out)
                    self.assertNotIn("t.for64:", out)

    def test_a_share_no_build_runs_is_refused_where_it_is_named(self):
        with self.assertRaisesRegex(ValueError, "velqour32"):
            light_share("velqour32")


if __name__ == "__main__":
    unittest.main()
