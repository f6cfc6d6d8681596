#!/usr/bin/env bash
# Installs what is missing, builds with compiler warnings as errors, checks every source with
# clang-tidy (.clang-tidy) and runs every test twice: in the normal build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build; between the two it checks the Debian package
# (tools/package_test.sh) and fuzzes the readers for a short while (tools/fuzz.sh); last it
# builds the browser version and tests it in headless Chromium (tools/web_test.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh fuzz
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKIVO_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j"$jobs"

# clang-tidy on the normal build's compile commands, one file per process; only the output of
# files with findings is shown, and any finding fails the script.
tidy_file() {
  local output
  if ! output=$(clang-tidy -p build --quiet "$1" 2>&1); then
    printf '%s\n' "$output"
    return 1
  fi
}
export -f tidy_file
sources=$(find host services coursefile game maker tests tools -name '*.cpp' | wc -l)
# shellcheck disable=SC2016 # $1 belongs to the inner bash
find host services coursefile game maker tests tools -name '*.cpp' -print0 |
  xargs -0 -n1 -P"$jobs" bash -c 'tidy_file "$1"' tidy_file
echo "clang-tidy: no findings in $sources files"

ctest --test-dir build --output-on-failure -j"$jobs"

# The Debian package of the normal build: its contents, an unpacked copy run, lintian.
bash tools/package_test.sh build

# The readers fuzzed for a short while (FUZZ_SECONDS, default 30) in build-fuzz/.
bash tools/fuzz.sh

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_SANITIZE=ON -DKIVO_BENCHMARKS=OFF \
  -DBUILD_TESTING=ON -DKIVO_WERROR=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# The browser build: the site built with Emscripten into build-web/, driven in headless Chromium
# and compared picture by picture with the headless host of the normal build.
bash tools/web.sh --build
python3 tools/web_test.py --site build-web --native build
