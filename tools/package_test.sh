#!/usr/bin/env bash
# Builds the Debian package from a finished build (default build/) into a temporary directory and
# checks it: the control fields, every installed path with its owner and mode, stripped programs,
# gzip files without a name or time stamp, the launcher of an unpacked copy on the headless host,
# the desktop entries, and lintian, which must report no error.
# Usage: bash tools/package_test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source-path=SCRIPTDIR/.. source=tests/launchers/main_menu.bash
source tests/launchers/main_menu.bash
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

failures=0
fail_check() {
  printf 'FAIL %s\n' "$1"
  failures=$((failures + 1))
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$work/out/kivo_${version}-1_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
  printf 'no package %s; cpack made: %s\n' "${deb##*/}" "$(ls "$work/out")"
  exit 1
fi

check_field() {
  local field=$1 want=$2 got
  got=$(dpkg-deb --field "$deb" "$field")
  # shellcheck disable=SC2053 # want is a pattern
  if [[ $got != $want ]]; then
    fail_check "control field $field is '$got', expected '$want'"
  fi
}

check_control() {
  check_field Package kivo
  check_field Version "$version-1"
  check_field Section games
  check_field Priority optional
  check_field Architecture "$(dpkg --print-architecture)"
  check_field Maintainer '?*<?*@?*>'
  # A summary and a long description below it.
  check_field Description $'?*\n ?*'
  local depends
  depends=$(dpkg-deb --field "$deb" Depends)
  if [[ $depends != *libsdl2-* || $depends != *libpng* || $depends == *-dev* ]]; then
    fail_check "Depends must name the SDL2 and libpng runtime libraries, no -dev package: $depends"
  fi
}

# Every file the package must hold, below /usr; the programs (the relay among them), the
# launchers and the launchers' helpers are executable.
programs=(games/kivo games/kivomake games/kivo-relay lib/games/kivo/kivo-add-course
  lib/games/kivo/kivo-join)
executables=("${programs[@]}" games/kivo-play games/kivomake-play)
expected_files=(
  "${executables[@]}"
  share/games/kivo/kivo.cfg share/games/kivo/coarses.dat share/games/kivo/sunday.crs
  share/games/kivo/switchback.crs share/games/kivo/needle.crs
  share/applications/io.kivo.Kivo.desktop share/applications/io.kivo.KivoMake.desktop
  share/metainfo/io.kivo.Kivo.metainfo.xml
  share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/kivo.png
  share/icons/hicolor/scalable/apps/kivo.svg
  share/man/man6/{kivo,kivomake,kivo-relay,kivo-play,kivomake-play}.6.gz
  share/doc/kivo/copyright share/doc/kivo/changelog.Debian.gz
)

# Directories 0755, executables 0755, every other file 0644, all root's; nothing missing, nothing
# more.
check_contents() {
  local -A mode_of=()
  local mode owner path
  while read -r mode owner _ _ _ path; do
    path=${path#./usr/}
    path=${path%/}
    if [[ $owner != root/root ]]; then
      fail_check "$path belongs to $owner"
    fi
    if [[ $mode == d* ]]; then
      [[ $mode == drwxr-xr-x ]] || fail_check "directory $path has mode $mode"
    else
      mode_of[$path]=$mode
    fi
  done < <(dpkg-deb --contents "$deb")
  for path in "${expected_files[@]}"; do
    mode=-rw-r--r--
    if [[ " ${executables[*]} " == *" $path "* ]]; then
      mode=-rwxr-xr-x
    fi
    if [[ -z ${mode_of[$path]:-} ]]; then
      fail_check "the package lacks /usr/$path"
    elif [[ ${mode_of[$path]} != "$mode" ]]; then
      fail_check "/usr/$path has mode ${mode_of[$path]}, expected $mode"
    fi
    unset "mode_of[$path]"
  done
  for path in "${!mode_of[@]}"; do
    fail_check "the package holds the unexpected file $path"
  done
}

# Lintian wants maximum compression and no name or time stamp in a gzip header.
check_unpacked_files() {
  local program gzipped description
  for program in "${programs[@]}"; do
    description=$(file -b "$work/root/usr/$program")
    if [[ $description != *", stripped"* ]]; then
      fail_check "/usr/$program is not stripped: $description"
    fi
  done
  for gzipped in "$work/root"/usr/share/man/man6/*.gz "$work/root"/usr/share/doc/kivo/*.gz; do
    [[ -e $gzipped ]] || continue
    description=$(file -b "$gzipped")
    if [[ $description != *"max compression"* || $description == *"was \""* ||
      $description == *"last modified"* ]]; then
      fail_check "${gzipped#"$work/root"} is not gzip -9n: $description"
    fi
  done
}

# The unpacked launcher on the headless host: the game directory made and filled, the main menu
# reached, and the player's changed settings kept on the next start.
check_unpacked_launcher() {
  local game_dir=$work/data/kivo status file
  write_main_menu_keys "$work/menu.keys" "$work/menu.png"
  status=0
  (cd "$work" && env HOME="$work/home" XDG_DATA_HOME="$work/data" KIVO_HOST=headless \
    KIVO_KEYS="$work/menu.keys" "$work/root/usr/games/kivo-play") || status=$?
  [[ $status == 0 ]] || fail_check "the unpacked kivo-play ended with status $status"
  main_menu_shown "$work/menu.txt" ||
    fail_check "the unpacked kivo-play did not reach the main menu: $menu_words"
  for file in "$work/root/usr/share/games/kivo"/*; do
    cmp -s -- "$file" "$game_dir/${file##*/}" || fail_check "the game directory lacks ${file##*/}"
  done
  printf '5,0,76,54,1,1,3000,0,0,0\r\n' >"$game_dir/kivo.cfg"
  cp -- "$game_dir/kivo.cfg" "$work/changed.cfg"
  status=0
  (cd "$work" && env HOME="$work/home" XDG_DATA_HOME="$work/data" KIVO_HOST=headless \
    KIVO_KEYS="$work/menu.keys" "$work/root/usr/games/kivo-play") || status=$?
  [[ $status == 0 ]] || fail_check "the second start ended with status $status"
  cmp -s -- "$work/changed.cfg" "$game_dir/kivo.cfg" ||
    fail_check "the second start replaced kivo.cfg"
}

check_desktop_entries() {
  local entry
  for entry in "$work/root"/usr/share/applications/*.desktop; do
    [[ -e $entry ]] || continue
    desktop-file-validate "$entry" || fail_check "${entry##*/} does not validate"
  done
}

check_control
check_contents
dpkg -x "$deb" "$work/root"
check_unpacked_files
check_unpacked_launcher
check_desktop_entries

# Errors fail the run; the other tags are shown.
lintian_status=0
lintian_tags=$(lintian --tag-display-limit 0 --fail-on error "$deb" 2>&1) || lintian_status=$?
echo "lintian ${deb##*/}:"
grep -v '^running with root privileges is not recommended!$' <<<"$lintian_tags" || true
((lintian_status == 0)) || fail_check "lintian reports errors (status $lintian_status)"

if ((failures > 0)); then
  printf 'package test: %d failed checks\n' "$failures"
  exit 1
fi
echo "package test: ${deb##*/} is complete and lintian reports no error"
