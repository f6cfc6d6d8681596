#!/usr/bin/env bash
# Installs what is missing, builds, prepares the game directory build/gamedir and starts the game
# there in a window. Files already in build/gamedir (your settings, your courses) are kept; the
# editor is build/kivomake, to be started in the same directory.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR source=jobs.bash
source tools/jobs.bash
bash tools/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKIVO_WERROR=OFF >/dev/null
cmake_build build
mkdir -p build/gamedir
for file in data/*; do
  [[ -f "$file" ]] || continue
  [[ -e "build/gamedir/$(basename "$file")" ]] || cp "$file" build/gamedir/
done
cd build/gamedir
exec ../kivo "$@"
