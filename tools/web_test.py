#!/usr/bin/env python3
"""Runs the browser tests (tests/web/) against the built site and a native build.

    python3 tools/web_test.py [--site build-web] [--native build] [-k PATTERN] [--jobs N]
                              [--timed all|only|none]

The site comes from `bash tools/web.sh --build`; the native build gives the headless references.
With --jobs N the test classes run in N processes side by side, each class whole in one of them,
and the output of each class is shown when it ends. The classes marked TIMED hold the page to the
clock: --timed only runs just them (on a quiet machine), --timed none all the others.
After a failure the headless references, the pictures and the screenshots are kept in a
temporary directory named at the end.
Exits with status 1 when a test fails.
"""

import argparse
import concurrent.futures
import importlib.util
import os
import pathlib
import shutil
import subprocess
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


def flattened(suite):
    """The test cases of a suite of suites, in order."""
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flattened(item)
        else:
            yield item


def class_name(test):
    return f"{type(test).__module__}.{type(test).__qualname__}"


def discover(patterns, timed="all", only_class=None):
    """The tests whose names hold one of the patterns (all without any), the timed ones only or
    none of them, of one class if given."""
    loader = unittest.TestLoader()
    loader.testNamePatterns = [f"*{p}*" for p in patterns] or None
    tests = flattened(loader.discover(str(REPO / "tests" / "web"), pattern="test_*.py"))
    if timed != "all":
        tests = (test for test in tests if getattr(test, "TIMED", False) == (timed == "only"))
    if only_class:
        tests = (test for test in tests if class_name(test) == only_class)
    return unittest.TestSuite(tests)


def run_here(suite):
    """Runs the suite in this process; True when every test passed and there was one."""
    result = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult).run(suite)
    return result.wasSuccessful() and result.testsRun > 0


def run_class(args, name, artefacts):
    """Runs one class in a process of its own; its exit status and output."""
    command = [sys.executable, __file__, "--site", args.site, "--native", args.native,
               "--class", name, "--artefacts", str(artefacts)]
    for pattern in args.patterns:
        command += ["-k", pattern]
    process = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, check=False)
    return process.returncode, process.stdout


def run_side_by_side(args, suite, artefacts):
    """Runs the suite's classes in args.jobs processes, a class whole in one (class fixtures such
    as a shared profile stay together); True when all passed."""
    names = list(dict.fromkeys(class_name(test) for test in suite))
    passed = bool(names)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = {pool.submit(run_class, args, name, artefacts / name): name for name in names}
        for run in concurrent.futures.as_completed(runs):
            status, output = run.result()
            print(f"== {runs[run]} ({'passed' if status == 0 else 'FAILED'})", flush=True)
            print(output, end="", flush=True)
            passed = passed and status == 0
    return passed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", default="build-web", help="the built site (default build-web)")
    parser.add_argument("--native", default="build",
                        help="the native build with kivo and kivomake (default build)")
    parser.add_argument("-k", dest="patterns", action="append", default=[],
                        help="run only the tests whose names hold this text")
    parser.add_argument("--jobs", type=int, default=1,
                        help="run the test classes in this many processes side by side")
    parser.add_argument("--timed", choices=("all", "only", "none"), default="all",
                        help="the classes that hold the page to the clock: with the others, "
                             "alone or left out")
    # A process of --jobs: one class, its pictures in the runner's directory.
    parser.add_argument("--class", dest="only_class", help=argparse.SUPPRESS)
    parser.add_argument("--artefacts", help=argparse.SUPPRESS)
    args = parser.parse_args()
    ensure_selenium()
    artefacts = pathlib.Path(args.artefacts or tempfile.mkdtemp(prefix="kivo-web-"))
    artefacts.mkdir(parents=True, exist_ok=True)
    os.environ.update(KIVO_WEB_SITE=str((REPO / args.site).resolve()),
                      KIVO_NATIVE_BUILD=str((REPO / args.native).resolve()),
                      KIVO_WEB_ARTEFACTS=str(artefacts))
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    sys.path.insert(0, str(REPO / "tests" / "web"))
    suite = discover(args.patterns, args.timed, args.only_class)
    if args.artefacts:
        return 0 if run_here(suite) else 1
    started = time.monotonic()
    if args.jobs > 1:
        passed = run_side_by_side(args, suite, artefacts)
    else:
        passed = run_here(suite)
    print(f"browser tests: {suite.countTestCases()} run in {time.monotonic() - started:.1f} s")
    if passed:
        shutil.rmtree(artefacts, ignore_errors=True)
    else:
        print(f"the headless references, pictures and screenshots are kept in {artefacts}")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
