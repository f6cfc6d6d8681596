#!/usr/bin/env bash
# The launchers of an installation in a temporary prefix, run on the headless host: the game
# directory they make and fill, the player's files they keep, the arguments they pass on, their
# own options and refusals, and --add on the course index, checked against what the game lists.
# Usage: launchers_test.sh CMAKE BUILD_DIR VERSION
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=main_menu.bash
source "$(dirname "${BASH_SOURCE[0]}")/main_menu.bash"

cmake_command=$1
build_dir=$2
version=$3

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
prefix=$work/prefix
games=$prefix/games
shipped=$prefix/share/games/kivo
shipped_files=(coarses.dat kivo.cfg needle.crs sunday.crs switchback.crs)

"$cmake_command" --install "$build_dir" --prefix "$prefix" >/dev/null
# As a package leaves them: a player may not write the shipped files.
chmod a-w "$shipped"/*

# Nothing of the caller's may leak in, and nothing may land in the caller's home.
unset KIVO_KEYS KIVO_SHOT KIVO_LOG KIVO_CLOCK KIVO_SHARE XDG_DATA_HOME
export KIVO_HOST=headless
export HOME=$work/home
umask 022
mkdir -p "$HOME" "$work/elsewhere"

readonly obstacle_settings=$'10,1,76,54,1,2,1000,0,0,0\r\n'
readonly shipped_index=$'3\r\nSunday Drive,sunday.crs\r\nSwitchback,switchback.crs\r\n'\
$'Needle\'s Eye,needle.crs\r\n'

# Key scripts: the title, then the main menu, shown and left with Esc; the course list of an
# OBSTACLE game, shown and left; the editor's title, New Course and a save as hill.crs.
write_main_menu_keys "$work/menu.keys" "$work/menu.png"
printf '%s\n' 'sync' 'press Enter' 'wait 40000' 'press Down Enter' 'wait 40000' \
  "shot $work/list.png" 'press Esc' 'sync' 'press Enter' 'wait 40000' 'press Esc' >"$work/list.keys"
printf '%s\n' 'sync' 'press Enter' 'wait 40000' 'press Enter' 'wait 40000' 'press s' 'sync' \
  'type hill' 'press Enter' >"$work/save.keys"

failures=0
current=

fail_check() {
  printf 'FAIL %s: %s\n' "$current" "$1"
  failures=$((failures + 1))
}

# Runs `env ARGS...` in a directory holding no game files; sets status, out and err. The
# screenshots of an earlier run are removed first.
run() {
  rm -f -- "$work"/*.png "$work"/*.txt
  status=0
  (cd "$work/elsewhere" && env "$@") >"$work/out" 2>"$work/err" || status=$?
  out=$(<"$work/out")
  err=$(<"$work/err")
}

expect_status() {
  if [[ $status != "$1" ]]; then
    fail_check "$2: status $status, expected $1; stderr: $err"
  fi
}

expect_same() {
  if ! cmp -s -- "$1" "$2"; then
    fail_check "$3: $2 is not as $1"
  fi
}

# Line N of a text dump, 40 characters.
dump_line() {
  sed -n "${2}p" "$1"
}

expect_line() {
  local dump=$1 row=$2 want
  want=$(printf '%-40s' "$3")
  if [[ $(dump_line "$dump" "$row") != "$want" ]]; then
    fail_check "$4: row $row of the screen is '$(dump_line "$dump" "$row")', expected '$want'"
  fi
}

expect_main_menu() {
  main_menu_shown "$work/menu.txt" || fail_check "$1: the main menu is not on the screen: $menu_words"
}

# The directory holds exactly the names given: nothing may be left behind.
expect_only_files() {
  local dir=$1 what=$2 listed
  shift 2
  listed=$(find "$dir" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  if [[ $listed != "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ]]; then
    fail_check "$what: $dir holds $listed"
  fi
}

# A game directory as a first start leaves it, at DATA_HOME/kivo.
filled_game_directory() {
  mkdir -p "$1/kivo"
  cp -- "${shipped_files[@]/#/$shipped/}" "$1/kivo/"
  chmod u+w "$1/kivo"/*
}

test_first_start_makes_and_fills_the_game_directory() {
  local data=$work/first/data/home file mode
  run XDG_DATA_HOME="$data" KIVO_KEYS="$work/menu.keys" "$games/kivo-play"
  expect_status 0 "the game's run"
  expect_main_menu "the game started in its directory"
  for file in "${shipped_files[@]}"; do
    expect_same "$shipped/$file" "$data/kivo/$file" "the copy of $file"
    mode=$(stat -c %a -- "$data/kivo/$file")
    if [[ $mode != 644 ]]; then
      fail_check "the copy of the read-only $file has mode $mode, not the player's 644"
    fi
  done
  expect_only_files "$data/kivo" "only the shipped files" "${shipped_files[@]}"
}

test_player_files_are_kept() {
  local data=$work/kept kivo_dir=$work/kept/kivo file
  filled_game_directory "$data"
  printf '5,0,76,54,1,1,3000,0,0,0\r\n' >"$kivo_dir/kivo.cfg"
  printf '1\r\nMine,mine.crs\r\n' >"$kivo_dir/coarses.dat"
  printf 'not the shipped course' >"$kivo_dir/switchback.crs"
  printf 'my own course' >"$kivo_dir/mine.crs"
  rm -- "$kivo_dir/needle.crs"
  mkdir "$work/kept-before"
  cp -- "$kivo_dir"/* "$work/kept-before/"
  run XDG_DATA_HOME="$data" KIVO_KEYS="$work/menu.keys" "$games/kivo-play"
  expect_status 0 "the game's run"
  for file in kivo.cfg coarses.dat switchback.crs mine.crs; do
    expect_same "$work/kept-before/$file" "$kivo_dir/$file" "the player's $file"
  done
  expect_same "$shipped/needle.crs" "$kivo_dir/needle.crs" "the deleted shipped course"
}

test_arguments_reach_the_program() {
  local data=$work/arguments
  run XDG_DATA_HOME="$data" KIVO_SHOT="$work/help.png" "$games/kivo-play" '/?'
  expect_status 124 "kivo-play /?, waiting on the help screen"
  expect_line "$work/help.txt" 13 "  /? [/h] brings up this screen" "kivo-play /?"
  run XDG_DATA_HOME="$data" KIVO_SHOT="$work/help.png" "$games/kivo-play" -- '/?'
  expect_status 124 "kivo-play -- /?, waiting on the help screen"
  expect_line "$work/help.txt" 13 "  /? [/h] brings up this screen" "kivo-play -- /?"
  run XDG_DATA_HOME="$data" "$games/kivo-play" -- --version
  expect_status 0 "kivo-play -- --version"
  if [[ $out != "kivo $version" ]]; then
    fail_check "kivo-play -- --version printed '$out', not the game's version"
  fi
  run XDG_DATA_HOME="$data" KIVO_KEYS="$work/save.keys" "$games/kivomake-play"
  expect_status 0 "the editor's save"
  if [[ ! -f $data/kivo/hill.crs ]]; then
    fail_check "the editor did not save hill.crs in the game directory"
  fi
}

test_own_options_touch_nothing() {
  local launcher option
  for launcher in kivo-play kivomake-play; do
    for option in --help --version; do
      run -u HOME XDG_DATA_HOME="$work/untouched" "$games/$launcher" "$option"
      expect_status 0 "$launcher $option"
      if [[ -n $err ]]; then
        fail_check "$launcher $option wrote on stderr: $err"
      fi
    done
    run -u HOME XDG_DATA_HOME="$work/untouched" "$games/$launcher" --help
    if [[ $out != "Usage: $launcher "* ]]; then
      fail_check "$launcher --help printed: $out"
    fi
    run -u HOME XDG_DATA_HOME="$work/untouched" "$games/$launcher" --version
    if [[ $out != "$launcher (Kivo) $version" ]]; then
      fail_check "$launcher --version printed: $out"
    fi
  done
  if [[ -e $work/untouched ]]; then
    fail_check "--help or --version made $work/untouched"
  fi
}

test_game_directory_place() {
  local xdg place k
  # XDG_DATA_HOME, then where the game directory must be (relative to $work/place-home).
  local -a cases=(
    "-u XDG_DATA_HOME" .local/share/kivo
    "XDG_DATA_HOME=" .local/share/kivo
    "XDG_DATA_HOME=relative/data" .local/share/kivo
    "XDG_DATA_HOME=$work/place-home/absolute" absolute/kivo
  )
  for ((k = 0; k < ${#cases[@]}; k += 2)); do
    xdg=${cases[k]}
    place=$work/place-home/${cases[k + 1]}
    rm -rf -- "$work/place-home"
    # shellcheck disable=SC2086 # the words of each case are env's arguments
    run $xdg HOME="$work/place-home" KIVO_KEYS="$work/menu.keys" "$games/kivo-play"
    expect_status 0 "the game's run with $xdg"
    if [[ ! -f $place/kivo.cfg ]]; then
      fail_check "with $xdg the game directory is not $place"
    fi
  done
  if [[ -e $work/elsewhere/relative ]]; then
    fail_check "a relative XDG_DATA_HOME was used"
  fi
}

test_refusals_to_start() {
  printf 'a file' >"$work/blocker"
  local launcher
  for launcher in kivo-play kivomake-play; do
    run -u HOME -u XDG_DATA_HOME "$games/$launcher"
    expect_status 1 "$launcher without HOME or XDG_DATA_HOME"
    if [[ $err != *HOME* ]]; then
      fail_check "$launcher without HOME says: $err"
    fi
    run -u HOME XDG_DATA_HOME=relative "$games/$launcher"
    expect_status 1 "$launcher without HOME and with a relative XDG_DATA_HOME"
    # A relative HOME would put the game directory wherever the launcher starts.
    run -u XDG_DATA_HOME HOME=home-relative "$games/$launcher"
    expect_status 1 "$launcher with a relative HOME and no XDG_DATA_HOME"
    if [[ $err != *HOME* ]]; then
      fail_check "$launcher with a relative HOME says: $err"
    fi
    run HOME=home-relative XDG_DATA_HOME=relative "$games/$launcher"
    expect_status 1 "$launcher with a relative HOME and a relative XDG_DATA_HOME"
    run XDG_DATA_HOME="$work/blocker" "$games/$launcher"
    expect_status 1 "$launcher with a file where the game directory goes"
    if [[ $err != *"cannot make the game directory $work/blocker/kivo"* ]]; then
      fail_check "$launcher with a file in the way says: $err"
    fi
  done
  run XDG_DATA_HOME="$work/blocker" "$games/kivomake-play" --add hill.crs Hill
  expect_status 1 "--add with a file where the game directory goes"
  if [[ -e $work/elsewhere/home-relative || -e $work/elsewhere/relative ]]; then
    fail_check "a relative HOME or XDG_DATA_HOME was used"
  fi
}

test_moved_or_linked_launchers_use_their_own_installation() {
  mkdir -p "$work/bin"
  ln -s "$games/kivo-play" "$work/bin/play"
  run XDG_DATA_HOME="$work/linked" KIVO_KEYS="$work/menu.keys" "$work/bin/play"
  expect_status 0 "a linked kivo-play"
  expect_main_menu "a linked kivo-play"
  run PATH="$work/bin:$PATH" XDG_DATA_HOME="$work/linked" KIVO_KEYS="$work/menu.keys" play
  expect_status 0 "a linked kivo-play found on the PATH"
  cp -a -- "$prefix" "$work/moved"
  mv -- "$prefix" "$work/away"
  run XDG_DATA_HOME="$work/moved-data" KIVO_KEYS="$work/menu.keys" "$work/moved/games/kivo-play"
  mv -- "$work/away" "$prefix"
  expect_status 0 "a moved installation"
  expect_same "$shipped/sunday.crs" "$work/moved-data/kivo/sunday.crs" "a moved installation's copy"
}

# --share reaches the game as KIVO_SHARE, and --fair as KIVO_SHARE_FAIR, without the game listening
# anywhere: a port it refuses, and the default port held here on loopback, so the game finds it in
# use.
test_share_option_sets_the_games_share() {
  local data=$work/share holder
  run XDG_DATA_HOME="$data" "$games/kivo-play" --share 65536 /C
  expect_status 2 "kivo-play --share 65536"
  if [[ $err != *"KIVO_SHARE: expected PORT"*"got '65536'"* ]]; then
    fail_check "kivo-play --share 65536 says: $err"
  fi
  # --fair behind it sets KIVO_SHARE_FAIR=1 over a value the game would refuse, and goes no
  # further: the game then refuses the port alone.
  run XDG_DATA_HOME="$data" KIVO_SHARE_FAIR=bad "$games/kivo-play" --share 65536 --fair /C
  expect_status 2 "kivo-play --share 65536 --fair"
  if [[ $err != *"KIVO_SHARE: expected PORT"*"got '65536'"* || $err == *KIVO_SHARE_FAIR* ]]; then
    fail_check "kivo-play --share 65536 --fair says: $err"
  fi
  run XDG_DATA_HOME="$data" KIVO_SHARE_FAIR=bad "$games/kivo-play" --share 65536 /C
  expect_status 2 "kivo-play --share 65536 with KIVO_SHARE_FAIR=bad"
  if [[ $err != *"KIVO_SHARE_FAIR: expected 0 or 1, got 'bad'"* ]]; then
    fail_check "kivo-play --share 65536 with KIVO_SHARE_FAIR=bad says: $err"
  fi
  python3 -c 'import socket, time
s = socket.socket()
try:
    s.bind(("127.0.0.1", 8420))
    s.listen()
    print("held", flush=True)
except OSError:
    print("busy", flush=True)
time.sleep(30)' >"$work/holder" &
  holder=$!
  local said='' tries=0
  while [[ -z $said ]] && ((tries++ < 1000)); do
    sleep 0.01
    said=$(<"$work/holder")
  done
  if [[ $said == held ]]; then
    run XDG_DATA_HOME="$data" "$games/kivo-play" --share
    expect_status 2 "kivo-play --share with port 8420 held"
    if [[ $err != *"KIVO_SHARE: port 8420 is in use"* ]]; then
      fail_check "kivo-play --share with port 8420 held says: $err"
    fi
  else
    printf 'skip kivo-play --share: port 8420 is in use here already\n'
  fi
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  # Without --share nothing is shared, however the arguments look.
  run XDG_DATA_HOME="$data" KIVO_KEYS="$work/menu.keys" "$games/kivo-play" -- --share
  if [[ $out == *http://* ]]; then
    fail_check "kivo-play -- --share shared the game: $out"
  fi
}

# --share-via URL reaches the game as KIVO_SHARE=via:URL, --fair behind it too: a URL the game
# refuses, none at all, and a relay on loopback where nothing answers, which the game starts
# without, printing the room's links at it.
test_share_via_option_names_the_relay() {
  local data=$work/share-via
  run XDG_DATA_HOME="$data" "$games/kivo-play" --share-via ftp://relay.example /C
  expect_status 2 "kivo-play --share-via ftp://relay.example"
  if [[ $err != *"KIVO_SHARE: expected via: and a relay's address"*"got 'via:ftp://relay.example'"* ]]; then
    fail_check "kivo-play --share-via ftp://relay.example says: $err"
  fi
  run XDG_DATA_HOME="$data" KIVO_SHARE_FAIR=bad "$games/kivo-play" --share-via http://x:0 --fair /C
  expect_status 2 "kivo-play --share-via http://x:0 --fair"
  if [[ $err != *"got 'via:http://x:0'"* || $err == *KIVO_SHARE_FAIR* ]]; then
    fail_check "kivo-play --share-via http://x:0 --fair says: $err"
  fi
  run XDG_DATA_HOME="$data" "$games/kivo-play" --share-via
  expect_status 2 "kivo-play --share-via without a URL"
  if [[ $err != "kivo-play: --share-via takes the address of a relay: "* ]]; then
    fail_check "kivo-play --share-via without a URL says: $err"
  fi
  run XDG_DATA_HOME="$data" KIVO_KEYS="$work/menu.keys" "$games/kivo-play" \
    --share-via http://127.0.0.1:1/ --fair
  expect_status 0 "kivo-play --share-via a relay that does not answer"
  if [[ ! $out =~ play\ \ http://127\.0\.0\.1:1/r/[0-9a-f]{16}/#[0-9a-f]{32} ]]; then
    fail_check "kivo-play --share-via printed no link at the relay: $out"
  fi
  if [[ $err != *"not reachable yet"* ]]; then
    fail_check "kivo-play --share-via did not say the relay is not reachable yet: $err"
  fi
}

# --join starts the guest's window from where the launcher was started, with no game directory:
# without a link, or with one the game never prints, it ends with status 2 before any window; with
# a good link and no display it gets as far as the window.
test_join_option_starts_the_guests_window() {
  local data=$work/join
  local -r link=http://127.0.0.1:8420/#00112233445566778899aabbccddeeff
  run XDG_DATA_HOME="$data" "$games/kivo-play" --join
  expect_status 2 "kivo-play --join without a link"
  if [[ $err != "kivo-play: --join takes the link a shared game printed: "* ]]; then
    fail_check "kivo-play --join without a link says: $err"
  fi
  run XDG_DATA_HOME="$data" "$games/kivo-play" --join "$link" more
  expect_status 2 "kivo-play --join with two arguments"
  run XDG_DATA_HOME="$data" DISPLAY=:0 "$games/kivo-play" --join "${link/127.0.0.1/localhost}"
  expect_status 2 "kivo-play --join with a host name"
  if [[ $err != "kivo-play: 'http://localhost:8420/#"*"' is no link a shared game prints: expected"* ]]; then
    fail_check "kivo-play --join with a host name says: $err"
  fi
  run -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_DATA_HOME="$data" \
    "$games/kivo-play" --join "$link"
  expect_status 1 "kivo-play --join with no display"
  if [[ $err != *"cannot open a window"* ]]; then
    fail_check "kivo-play --join with no display says: $err"
  fi
  if [[ -e $data ]]; then
    fail_check "kivo-play --join made the game directory $data"
  fi
  if [[ -n $(find "$work/elsewhere" -mindepth 1 -print -quit) ]]; then
    fail_check "kivo-play --join wrote in the directory it started in"
  fi
}

# Adds FILE as NAME to a game directory whose coarses.dat holds INDEX, then checks the new index
# byte for byte and that the game lists NAME as its last course.
check_added() {
  local index=$1 name=$2 file=$3 want=$4 why=$5
  local data=$work/added kivo_dir=$work/added/kivo count=${4%%$'\n'*} row
  rm -rf -- "$data"
  filled_game_directory "$data"
  printf '%s' "$obstacle_settings" >"$kivo_dir/kivo.cfg"
  printf '%s' "$index" >"$kivo_dir/coarses.dat"
  printf 'a course' >"$kivo_dir/$file"
  run XDG_DATA_HOME="$data" "$games/kivomake-play" --add "$file" "$name"
  expect_status 0 "$why: --add"
  if [[ $out != "Added "* ]]; then
    fail_check "$why: --add printed '$out'"
  fi
  printf '%s' "$want" >"$work/want.dat"
  expect_same "$work/want.dat" "$kivo_dir/coarses.dat" "$why: the index"
  expect_only_files "$kivo_dir" "$why: nothing left beside the index" "${shipped_files[@]}" "$file"
  # Course k is on row k + 6; the marker stands on the first.
  row=$((${count//[!0-9]/} + 6))
  run XDG_DATA_HOME="$data" KIVO_KEYS="$work/list.keys" "$games/kivo-play"
  expect_status 0 "$why: the game's run"
  if ((row == 7)); then
    expect_line "$work/list.txt" "$row" " -> $name" "$why: the game's list"
  else
    expect_line "$work/list.txt" "$row" "    $name" "$why: the game's list"
  fi
}

test_add_writes_what_the_game_reads_back() {
  local fourteen='' k
  for ((k = 1; k <= 14; k++)); do
    fourteen+="Course $k,sunday.crs"$'\r\n'
  done
  local crlf=$'\r\n'
  # The index, the course name and file; then the index --add must leave, and what the case shows.
  local -a cases=(
    "$shipped_index" "Hill, the long way" hill.crs
    "${shipped_index/#3/4}\"Hill, the long way\",hill.crs$crlf" "a name with a comma is quoted"
    "0$crlf" " Padded " hill.crs
    "1$crlf\" Padded \",hill.crs$crlf" "blanks at the ends are kept by quotes"
    "0$crlf" 'Say "hi"' hill.crs
    "1${crlf}Say \"hi\",hill.crs$crlf" "an inner quote needs no quotes"
    "0$crlf" Hill "a,b.crs"
    "1${crlf}Hill,\"a,b.crs\"$crlf" "a file name with a comma is quoted"
    "1${crlf}A,sunday.crs" B hill.crs
    "2${crlf}A,sunday.crs${crlf}B,hill.crs$crlf" "no line end at the end"
    $'1\nA,sunday.crs\n' B hill.crs
    $'2\nA,sunday.crs\nB,hill.crs\r\n' "LF line ends"
    " 02 ${crlf}A,sunday.crs${crlf}C,needle.crs$crlf" B hill.crs
    " 3 ${crlf}A,sunday.crs${crlf}C,needle.crs${crlf}B,hill.crs$crlf" "a count in blanks, with a 0"
    "1${crlf}A,sunday.crs${crlf}Old,old.crs$crlf" B hill.crs
    "2${crlf}A,sunday.crs${crlf}B,hill.crs${crlf}Old,old.crs$crlf" "a pair not counted stays behind"
    "-1${crlf}Old,old.crs$crlf" B hill.crs
    "1${crlf}B,hill.crs${crlf}Old,old.crs$crlf" "a negative count lists none"
    "1${crlf}A,sunday.crs$crlf"$'\x1ajunk' B hill.crs
    "2${crlf}A,sunday.crs${crlf}B,hill.crs$crlf"$'\x1ajunk' "the end marker stays the end"
    "14$crlf$fourteen" B hill.crs
    "15$crlf${fourteen}B,hill.crs$crlf" "the fifteenth course"
    "1${crlf}Sunday Drive,\"sunday.crs" B hill.crs
    "2${crlf}Sunday Drive,\"sunday.crs\"${crlf}B,hill.crs$crlf" "a quote the end left open is closed"
    "1${crlf}A,\"sunday.crs "$'\x1a'"junk" B hill.crs
    "2${crlf}A,\"sunday.crs \"${crlf}B,hill.crs$crlf"$'\x1a'"junk" "a quote byte 26 left open is closed"
  )
  for ((k = 0; k < ${#cases[@]}; k += 5)); do
    check_added "${cases[@]:k:5}"
  done
}

test_add_refusals_leave_the_index_alone() {
  local data=$work/refused kivo_dir=$work/refused/kivo fifteen='' k
  for ((k = 1; k <= 15; k++)); do
    fifteen+="Course $k,course$k.crs"$'\r\n'
  done
  # The index (empty: the shipped one), then the file and the name after --add, split at the
  # first "|".
  local -a cases=(
    "" 'sub/hill.crs|In a directory'
    "" 'hill.txt|Not a course file'
    "" 'absent.crs|Absent'
    "" '.crs|No name before the extension'
    "" 'hill.crs|'
    "" $'hill.crs|Two\nlines'
    "" $'hill.crs|Carriage\rreturn'
    "" $'hill.crs|End\x1amarker'
    "" 'hill.crs|Comma, "and quote"'
    "" 'hill.crs|"Quoted" first'
    "" 'hill.crs|Blank at the end" '
    "" 'hill.crs|'"$(printf 'x%.0s' {1..32768})"
    "" 'sunday.crs|The file is listed'
    "" 'same.crs|The same file under another name'
    "" 'hill.crs|Sunday Drive'
    $'1\r\nHill  ,sunday.crs\r\n' 'hill.crs|Hill'
    $'1\r\n"A, b" , old.crs\r\n' 'hill.crs|A, b'
    $'15\r\n'"$fifteen" 'hill.crs|Sixteenth'
    $'4\r\nA,a.crs\r\n' 'hill.crs|A count beyond the pairs'
    $'40000\r\n' 'hill.crs|A count beyond 16 bits'
  )
  local index arguments
  for ((k = 0; k < ${#cases[@]}; k += 2)); do
    index=${cases[k]:-$shipped_index}
    arguments=("${cases[k + 1]%%|*}" "${cases[k + 1]#*|}")
    rm -rf -- "$data"
    filled_game_directory "$data"
    printf '%s' "$index" >"$kivo_dir/coarses.dat"
    cp -- "$kivo_dir/coarses.dat" "$work/index-before"
    mkdir "$kivo_dir/sub"
    printf 'a course' | tee "$kivo_dir/hill.crs" "$kivo_dir/sub/hill.crs" "$kivo_dir/hill.txt" \
      >"$kivo_dir/.crs"
    ln -- "$kivo_dir/sunday.crs" "$kivo_dir/same.crs"
    run XDG_DATA_HOME="$data" "$games/kivomake-play" --add "${arguments[@]}"
    local why="--add '${arguments[0]}' '${arguments[1]:0:40}'"
    expect_status 1 "$why"
    if [[ $err != "kivomake-play: "* || -n $out ]]; then
      fail_check "$why: said '$out' on stdout and '$err' on stderr"
    fi
    expect_same "$work/index-before" "$kivo_dir/coarses.dat" "$why: the index"
    expect_only_files "$kivo_dir" "$why: nothing left behind" "${shipped_files[@]}" \
      hill.crs hill.txt .crs same.crs sub
  done
  for arguments in "" "hill.crs" "hill.crs Hill more"; do
    # shellcheck disable=SC2086 # the words of each case are the arguments
    run XDG_DATA_HOME="$data" "$games/kivomake-play" --add $arguments
    expect_status 2 "--add $arguments"
    expect_same "$work/index-before" "$kivo_dir/coarses.dat" "--add $arguments: the index"
  done
}

test_add_replaces_the_index_whole() {
  local data=$work/replaced kivo_dir=$work/replaced/kivo mode
  rm -rf -- "$data"
  # The game directory is made and filled first.
  run XDG_DATA_HOME="$data" "$games/kivomake-play" --add needle.crs "Needle again"
  expect_status 1 "--add of a listed course to a new game directory"
  expect_same "$shipped/coarses.dat" "$kivo_dir/coarses.dat" "--add on a new game directory"
  printf 'a course' >"$kivo_dir/hill.crs"
  chmod 640 "$kivo_dir/coarses.dat"
  ln -- "$kivo_dir/coarses.dat" "$work/old-index"
  run XDG_DATA_HOME="$data" "$games/kivomake-play" --add hill.crs Hill
  expect_status 0 "--add hill.crs Hill"
  expect_same "$shipped/coarses.dat" "$work/old-index" "the old index, replaced and not rewritten"
  mode=$(stat -c %a -- "$kivo_dir/coarses.dat")
  if [[ $mode != 640 ]]; then
    fail_check "the new index has mode $mode, not the old one's 640"
  fi
}

# --add writes coarses.dat as the programs write a file: through a symbolic link into the file it
# names, and not at all where the player may not write it (checked as the unprivileged user, since
# the superuser may write any file).
test_add_writes_as_the_programs_write() {
  local data=$work/written kivo_dir=$work/written/kivo lists=$work/lists
  local -a as_player=()
  rm -rf -- "$data" "$lists"
  filled_game_directory "$data"
  printf 'a course' >"$kivo_dir/hill.crs"
  mkdir "$lists"
  mv -- "$kivo_dir/coarses.dat" "$lists/mine.dat"
  ln -s ../../lists/mine.dat "$kivo_dir/coarses.dat"
  run XDG_DATA_HOME="$data" "$games/kivomake-play" --add hill.crs Hill
  expect_status 0 "--add to a linked coarses.dat"
  if [[ ! -L $kivo_dir/coarses.dat ]]; then
    fail_check "--add replaced the link coarses.dat with a file of its own"
  fi
  printf '%s' "${shipped_index/#3/4}Hill,hill.crs"$'\r\n' >"$work/want.dat"
  expect_same "$work/want.dat" "$lists/mine.dat" "the linked index"
  expect_only_files "$lists" "nothing left beside the linked index" mine.dat

  rm -rf -- "$data"
  filled_game_directory "$data"
  printf 'a course' >"$kivo_dir/hill.crs"
  chmod 444 "$kivo_dir/coarses.dat"
  if ((EUID == 0)); then
    as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$work"
    chown -R 65534:65534 "$data"
  fi
  cp -- "$kivo_dir/coarses.dat" "$work/index-before"
  run XDG_DATA_HOME="$data" "${as_player[@]}" "$games/kivomake-play" --add hill.crs Hill
  expect_status 1 "--add to a read-only coarses.dat"
  if [[ $err != "kivomake-play: "*"Permission denied"* ]]; then
    fail_check "--add to a read-only coarses.dat says: $err"
  fi
  expect_same "$work/index-before" "$kivo_dir/coarses.dat" "the read-only index"
  expect_only_files "$kivo_dir" "nothing left beside the read-only index" "${shipped_files[@]}" \
    hill.crs
}

# Additions started at once all land, one after the other: as many as the list has room for are
# listed, each once, and the rest are refused as the full list's; the game reads the list.
test_additions_at_once_all_land() {
  local data=$work/together kivo_dir=$work/together/kivo round k status listed
  local -a pids added files
  for round in 1 2 3; do
    rm -rf -- "$data"
    filled_game_directory "$data"
    printf '%s' "$obstacle_settings" >"$kivo_dir/kivo.cfg"
    printf '0\r\n' >"$kivo_dir/coarses.dat"
    files=()
    for ((k = 1; k <= 24; k++)); do
      printf 'a course' >"$kivo_dir/c$k.crs"
      files+=("c$k.crs")
    done
    pids=()
    for ((k = 1; k <= 24; k++)); do
      (cd "$work/elsewhere" && XDG_DATA_HOME="$data" timeout 60 "$games/kivomake-play" --add \
        "c$k.crs" "Course $k") >"$work/add$k.out" 2>"$work/add$k.err" &
      pids+=("$!")
    done
    added=()
    for ((k = 1; k <= 24; k++)); do
      status=0
      wait "${pids[k - 1]}" || status=$?
      if ((status == 0)); then
        added+=("Course $k")
      elif [[ $status != 1 || $(<"$work/add$k.err") != *"already lists 15 courses"* ]]; then
        fail_check "round $round: --add c$k.crs: status $status, $(<"$work/add$k.err")"
      fi
    done
    if ((${#added[@]} != 15)); then
      fail_check "round $round: ${#added[@]} of 24 additions at once said Added, not 15"
    fi
    run XDG_DATA_HOME="$data" KIVO_KEYS="$work/list.keys" "$games/kivo-play"
    expect_status 0 "round $round: the game's run"
    # Rows 7 to 21 hold the 15 names, the marker on the first.
    listed=$(sed -n '7,21{s/^ -> //;s/^    //;s/ *$//;p}' "$work/list.txt" | sort)
    if [[ $listed != "$(printf '%s\n' "${added[@]}" | sort)" ]]; then
      fail_check "round $round: the game lists $(tr '\n' ',' <<<"$listed") after the additions"
    fi
    expect_only_files "$kivo_dir" "round $round: nothing left beside the index" \
      "${shipped_files[@]}" "${files[@]}"
  done
}

for test in first_start_makes_and_fills_the_game_directory player_files_are_kept \
  arguments_reach_the_program own_options_touch_nothing game_directory_place \
  refusals_to_start moved_or_linked_launchers_use_their_own_installation share_option_sets_the_games_share \
  share_via_option_names_the_relay \
  join_option_starts_the_guests_window \
  add_writes_what_the_game_reads_back add_refusals_leave_the_index_alone \
  add_replaces_the_index_whole add_writes_as_the_programs_write additions_at_once_all_land; do
  current=${test//_/ }
  before=$failures
  "test_$test"
  if ((failures == before)); then
    printf 'ok   %s\n' "${test//_/ }"
  fi
done
if ((failures > 0)); then
  printf '%d failed checks\n' "$failures"
  exit 1
fi
