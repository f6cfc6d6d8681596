#!/usr/bin/env bash
# Installs what is missing, then runs every check side by side under one job budget of one job per
# core (tools/checks.mk, which says what needs what): the build with compiler warnings as errors,
# clang-tidy on every source (.clang-tidy), every test in the normal build and then in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the Debian package (tools/package_test.sh),
# a short fuzzing of the readers (tools/fuzz.sh), and the browser version built and tested in
# headless Chromium (tools/web.sh, tools/web_test.py). Each check's output is shown whole when it
# ends; the first failing check stops the run and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh fuzz web

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
make -f tools/checks.mk -j"$(nproc)" --output-sync=recurse CHECKS_DIR="$work"
