#!/usr/bin/env python3
"""Runs the browser tests (tests/web/) against the built site and a native build.

    python3 tools/web_test.py [--site build-web] [--native build] [-k PATTERN]

The site comes from `bash tools/web.sh --build`; the native build gives the headless references.
After a failure the headless references, the pictures and the screenshots are kept in a
temporary directory named at the end.
Exits with status 1 when a test fails.
"""

import argparse
import importlib.util
import os
import pathlib
import shutil
import sys
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[1]
SYSTEM_PYTHON = "/usr/bin/python3"


def ensure_selenium():
    """Debian's python3-selenium belongs to the system Python: use it when another one runs."""
    if importlib.util.find_spec("selenium") is not None:
        return
    if sys.executable != SYSTEM_PYTHON and os.access(SYSTEM_PYTHON, os.X_OK):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
    sys.exit("python3-selenium is missing (apt-get install python3-selenium)")


class TimedResult(unittest.TextTestResult):
    """Prints how long each test took."""

    def startTest(self, test):
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln(f"  ({time.monotonic() - self.started:.1f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default="build-web", help="the built site (default build-web)")
    parser.add_argument("--native", default="build",
                        help="the native build with kivo and kivomake (default build)")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="run only the tests whose names hold this text")
    args = parser.parse_args()
    ensure_selenium()
    artefacts = tempfile.mkdtemp(prefix="kivo-web-")
    os.environ.update(KIVO_WEB_SITE=str((REPO / args.site).resolve()),
                      KIVO_NATIVE_BUILD=str((REPO / args.native).resolve()),
                      KIVO_WEB_ARTEFACTS=artefacts)
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    sys.path.insert(0, str(REPO / "tests" / "web"))
    loader = unittest.TestLoader()
    loader.testNamePatterns = [f"*{p}*" for p in args.patterns] or None
    suite = loader.discover(str(REPO / "tests" / "web"), pattern="test_*.py")
    started = time.monotonic()
    result = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult).run(suite)
    passed = result.wasSuccessful() and result.testsRun > 0
    print(f"browser tests: {result.testsRun} run in {time.monotonic() - started:.1f} s")
    if passed:
        shutil.rmtree(artefacts, ignore_errors=True)
    else:
        print(f"the headless references, pictures and screenshots are kept in {artefacts}")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
