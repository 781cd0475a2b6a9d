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
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
