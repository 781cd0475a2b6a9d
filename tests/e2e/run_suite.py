"""Runs the end-to-end suite on one build, starting its run record afresh."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

if __name__ == "__main__":
    record = os.environ.get("VQR_RECORD")
    if record and os.path.exists(record):
        os.remove(record)
    suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py")
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    # Skipped tests count as run: a suite whose scenarios all skipped (no
    # binary or simulated device named) would pass having checked nothing.
    import harness  # the module the test files share, loaded by them above
    if harness.tool_runs == 0:
        print("run_suite: no scenario started the tool", file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() and harness.tool_runs > 0 else 1)
