#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not there yet. Idempotent and
# non-interactive. Usage: install-deps.sh [SET...] (default run), several sets in one go.
# "run": building and playing; "test": also the test tools and clang-tidy, vde2 and iproute2 for
# the delayed link between network namespaces, nftables for the home routers between them, and
# openssl for the relay's test certificates; "fuzz": the test set and clang with libFuzzer for the
# fuzz targets (tools/fuzz.sh); "web": the browser build (tools/web.sh) and a headless
# browser to check it with.
set -euo pipefail

packages=(g++ cmake make pkg-config libsdl2-dev libx11-dev libpng-dev zlib1g-dev libboost-dev
  libssl-dev console-data)
for set_name in "${@:-run}"; do
  case "$set_name" in
    run) ;;
    test | fuzz)
      packages+=(googletest libgtest-dev libbenchmark-dev xvfb xdotool openbox imagemagick x11-utils
        clang-tidy shellcheck dpkg-dev lintian file desktop-file-utils appstream man-db
        chromium chromium-driver python3-selenium firefox-esr iproute2 vde2 nftables openssl)
      if [[ "$set_name" == "fuzz" ]]; then
        packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev)
      fi
      ;;
    web) packages+=(emscripten node-acorn node-terser python3 chromium chromium-driver python3-selenium) ;;
    *)
      echo "install-deps.sh: no set '$set_name' (run, test, fuzz, web)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
