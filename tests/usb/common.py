"""Shared set-up of the USB and console tests: the simulator's path (from
--tallow or TALLOW), a scratch directory, and the harness on the path."""
import argparse
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))

from board import Board  # noqa: E402,F401

TALLOW = os.environ.get("TALLOW", os.path.join(HERE, "..", "..", "build", "host", "tallow"))


def main():
    global TALLOW
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=TALLOW)
    args, rest = ap.parse_known_args()
    TALLOW = os.path.abspath(args.tallow)
    os.environ["TALLOW"] = TALLOW
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def tallow():
    return os.environ.get("TALLOW", TALLOW)


class ScratchTest(unittest.TestCase):
    """Each test gets its own directory (flash file, sockets, scripts)."""

    def setUp(self):
        # Unix socket paths are short: keep the directory near /tmp.
        self._tmp = tempfile.TemporaryDirectory(prefix="tw-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        p = self.path(name)
        with open(p, "w") as f:
            f.write(text)
        return p
