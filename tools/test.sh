#!/usr/bin/env bash
# Installs what is missing, then runs every check side by side under one job budget of one job per
# core (tools/checks.mk, which says what needs what): the build with compiler warnings as errors,
# clang-tidy on every source (.clang-tidy), every test in the normal build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the Debian package (tools/package_test.sh),
# a short fuzzing of the readers (tools/fuzz.sh), and the browser version built and tested in
# headless Chromium (tools/web.sh, tools/web_test.py). Each check's output is shown whole when it
# ends; a failing check stops the run once the checks already running have ended, and fails the
# script, which names it last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh fuzz web

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
status=0
make -f tools/checks.mk -j"$(nproc)" --output-sync=recurse CHECKS_DIR="$work" 2>&1 |
  tee "$work/checks.log" || status=$?
if ((status != 0)); then
  # The checks that were running when one failed end first: say again, last, what failed.
  echo "tools/test.sh: failed; make stopped on (the output of each check is above):"
  grep -E '^g?make(\[[0-9]+\])?: \*\*\* \[' "$work/checks.log" || true
  exit "$status"
fi
