#!/usr/bin/env bash
# Builds the browser site into build-web/ and serves it on http://127.0.0.1:$PORT/ (default 8000),
# gzip-compressed where the browser accepts it (tools/web_server.py). --build: build only.
# Installs the Debian packages that are missing (tools/install-deps.sh web).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source-path=SCRIPTDIR source=jobs.bash
source "$root/tools/jobs.bash"
port="${PORT:-8000}"
build_only=0
case "${1:-}" in
  "") ;;
  --build) build_only=1 ;;
  *)
    echo "usage: bash tools/web.sh [--build]   (PORT=N changes the port)" >&2
    exit 2
    ;;
esac

bash "$root/tools/install-deps.sh" web

# Debian's emscripten runs its JavaScript steps on node, which looks for acorn where node-acorn
# puts it only when told.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

build_dir="$root/build-emscripten"
site_dir="$root/build-web"
# Optimised for size: the programs are downloaded before they start.
emcmake cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=MinSizeRel -DKIVO_WERROR=ON \
  -DKIVO_WEB_SITE_DIR="$site_dir" >/dev/null
cmake_build "$build_dir"
echo "The site is in $site_dir"

[[ $build_only -eq 1 ]] && exit 0
echo "Serving Kivo on http://127.0.0.1:$port/ (Ctrl+C stops)"
exec python3 "$root/tools/web_server.py" --bind 127.0.0.1 --port "$port" "$site_dir"
