#!/usr/bin/env bash
# Builds the browser site into build-web/ and serves it on http://127.0.0.1:$PORT/ (default 8000),
# gzip-compressed where the browser accepts it (tools/web_server.py), with a relay beside it on
# port $RELAY_PORT (default PORT + 1) for the game page's "Play with a friend": kivo-relay of the
# native build in build/ (built here), named to the page in the site's relay.json. Both stop
# together. --build: build the site only.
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
    echo "usage: bash tools/web.sh [--build]   (PORT=N and RELAY_PORT=N change the ports)" >&2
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

# The relay comes from the native build, which the browser build cannot make.
native_dir="$root/build"
relay_port="${RELAY_PORT:-$((port + 1))}"
if [[ ! -f "$native_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$native_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake_build "$native_dir" --target kivo-relay >/dev/null

# The server and the relay run side by side and stop together: the script waits on the server,
# so that Ctrl+C or a TERM ends both at once and takes relay.json away.
relay_pid=""
server_pid=""
stop_serving() {
  kill $server_pid $relay_pid 2>/dev/null || true
  wait 2>/dev/null || true
  python3 "$root/tools/web_site.py" relay "$site_dir" --none
}
trap stop_serving EXIT
trap 'exit 130' INT TERM
"$native_dir/host/share/relay/kivo-relay" "127.0.0.1:$relay_port" &
relay_pid=$!
sleep 0.2
if ! kill -0 "$relay_pid" 2>/dev/null; then
  echo "web.sh: kivo-relay did not start on port $relay_port (RELAY_PORT=N takes another)" >&2
  exit 1
fi
python3 "$root/tools/web_site.py" relay "$site_dir" --port "$relay_port"
echo "Serving Kivo on http://127.0.0.1:$port/ with its relay on port $relay_port (Ctrl+C stops)"
python3 "$root/tools/web_server.py" --bind 127.0.0.1 --port "$port" "$site_dir" &
server_pid=$!
wait "$server_pid"
