"""Runs the end-to-end suite on one build, starting its run record afresh.
VQR_E2E_PART=K/N runs only the K-th of N shares of its modules (K from 1),
so that a slow build's suite can use every core."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    record = os.environ.get("VQR_RECORD")
    if record and os.path.exists(record):
        os.remove(record)
    part, _, parts = os.environ.get("VQR_E2E_PART", "1/1").partition("/")
    modules = sorted(f[:-3] for f in os.listdir(HERE) if f.startswith("test_") and
                     f.endswith(".py"))[int(part) - 1::int(parts)]
    sys.path.insert(0, HERE)
    suite = unittest.defaultTestLoader.loadTestsFromNames(modules)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    # Skipped tests count as run: a suite whose scenarios all skipped (no
    # binary or simulated device named) would pass having checked nothing.
    import harness  # the module the test files share, loaded by them above
    if harness.tool_runs == 0:
        print("run_suite: no scenario started the tool", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() and harness.tool_runs > 0 else 1)
