#!/usr/bin/env bash
# The guest's window for real: kivo-join in an X server (Xvfb) on a game that the headless host
# shares on 127.0.0.1, with keys from xdotool and grabs of the window.
#
# usage: join_window_test.sh GAME JOIN WINDOW_CHECK DATA_DIR
#
# The player's window must show the game's screens as runs of the game on its own render them
# (each screen pixel a 2 × 2 block of its palette colour), its keys must work the game's menus,
# a watcher's window must show the game and its keys must not reach it, the end must show in both
# titles with the status, F12 must write the shared screen as the game's own last shot and the
# guest must end with status 0 having written nothing else. A wrong token must say so and show no
# picture, and a game that vanishes must show as a dropped connection.
set -uo pipefail

if [[ $# -ne 4 ]]; then
    echo "usage: $0 GAME JOIN WINDOW_CHECK DATA_DIR" >&2
    exit 2
fi
game=$(realpath "$1")
join=$(realpath "$2")
check=$(realpath "$3")
data=$(realpath "$4")
limit=30 # seconds for each thing awaited

fail() {
    echo "join window test: $*" >&2
    exit 1
}

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v xprop >/dev/null || missing+=(x11-utils)
command -v import >/dev/null || missing+=(imagemagick)
if [[ ${#missing[@]} -gt 0 ]]; then
    fail "needs the packages ${missing[*]} (apt-get install ${missing[*]})"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-join-test-XXXXXX")
children=()
passed=0
# shellcheck source=SCRIPTDIR/../../support/child_processes.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../support/child_processes.bash"
cleanup() {
    # The X server last, so no window sees its display vanish.
    local k
    for ((k = ${#children[@]} - 1; k >= 0; --k)); do
        stop "${children[k]}"
    done
    if [[ $passed -eq 1 ]]; then
        rm -rf "$work"
    else
        echo "join window test: the pictures and logs are kept in $work" >&2
    fi
}
trap cleanup EXIT

# A directory with the files a game directory starts with.
game_directory() {
    mkdir -p "$1"
    cp "$data"/* "$1/"
}

# --- The references: the game on its own, headless ------------------------------------------------
reference() {
    local name=$1 keys=$2 dir=$work/reference-$1
    game_directory "$dir"
    printf '%b' "$keys" >"$dir/keys"
    (cd "$dir" && KIVO_HOST=headless KIVO_KEYS=keys KIVO_SHOT="$work/$name.png" "$game" \
        >out.txt 2>err.txt)
    local status=$?
    [[ $status -eq 124 ]] || fail "the headless game for $name ended with status $status"
}
reference title ''
reference menu 'sync\npress x\nwait 100000\n'
reference marker 'sync\npress x\nwait 100000\npress Down\nwait 1000\n'

# --- The X server, on a display number it picks itself -------------------------------------------
start_xvfb() {
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
    local pid=$!
    for ((i = 0; i < limit * 10; ++i)); do
        if [[ -s $work/display ]]; then
            children+=("$pid")
            return 0
        fi
        running "$pid" || break
        sleep 0.1
    done
    stop "$pid"
    return 1
}
# Servers started at the same moment can pick the same number: a second try picks another.
for ((attempt = 0; attempt < 5; ++attempt)); do
    start_xvfb && break
done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.txt")"
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus
unset WAYLAND_DISPLAY SDL_VIDEODRIVER

# --- The shared game and its guests ---------------------------------------------------------------
# Starts the game headless, shared on loopback, its key script held in a named pipe until written;
# sets game_pid, play_link and watch_link.
start_shared_game() {
    local dir=$work/$1
    game_directory "$dir"
    mkfifo "$dir/keys"
    (cd "$dir" && exec env KIVO_HOST=headless KIVO_SHARE=127.0.0.1:0 KIVO_KEYS=keys \
        KIVO_SHOT=last.png "$game" >out.txt 2>err.txt) &
    game_pid=$!
    children+=("$game_pid")
    local deadline=$((SECONDS + limit))
    until [[ $(grep -c . "$dir/out.txt" 2>/dev/null) -ge 3 ]]; do
        ((SECONDS < deadline)) || fail "the shared game printed no links: $(cat "$dir/err.txt")"
        sleep 0.05
    done
    play_link=$(sed -n 's/^play  //p' "$dir/out.txt")
    watch_link=$(sed -n 's/^watch //p' "$dir/out.txt")
    [[ $play_link == http://127.0.0.1:*/#* && $watch_link == http://127.0.0.1:*/watch#* ]] ||
        fail "the shared game printed: $(cat "$dir/out.txt")"
}

# Starts a guest's window in a directory of its own on LINK; sets join_pid and window.
start_guest() {
    local dir=$work/$1
    mkdir -p "$dir"
    (cd "$dir" && exec env KIVO_SCALE=2 KIVO_ASPECT=0 KIVO_FULLSCREEN=0 KIVO_MUTE=1 "$join" "$2" \
        >out.txt 2>err.txt) &
    join_pid=$!
    children+=("$join_pid")
    window=$(timeout "$limit" xdotool search --sync --onlyvisible --pid "$join_pid" 2>/dev/null |
        head -n 1)
    [[ -n $window ]] || fail "the guest on $2 showed no window: $(cat "$dir/err.txt")"
}

title_of() {
    local line
    line=$(xprop -id "$1" -notype _NET_WM_NAME 2>&1)
    line=${line#*\"}
    printf '%s' "${line%\"}"
}

await_title() {
    local deadline=$((SECONDS + limit))
    until [[ $(title_of "$1") == "$2" ]]; do
        ((SECONDS < deadline)) || fail "the title stayed '$(title_of "$1")', not '$2'"
        sleep 0.05
    done
}

# Waits until a grab of WINDOW shows the reference NAME, each screen pixel as a block of its
# palette colour.
await_picture() {
    local grab=$work/grab-$1-$2.png deadline=$((SECONDS + limit))
    until import -window "$1" "png:$grab" 2>>"$work/import.txt" &&
        "$check" "$grab" "$work/$2.png" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            "$check" "$grab" "$work/$2.png"
            fail "window $1 did not show $2 within $limit s"
        fi
        sleep 0.1
    done
}

# Waits for a child of ours to end, at most `limit` seconds; sets status.
await_end() {
    local deadline=$((SECONDS + limit))
    while running "$1"; do
        ((SECONDS < deadline)) || fail "$2 did not end within $limit s"
        sleep 0.05
    done
    wait "$1"
    status=$?
}

type_key() {
    # There is no window manager: the keys go to whichever window has the input focus.
    xdotool windowfocus --sync "$1"
    xdotool key "$2"
}

# --- A player and a watcher -----------------------------------------------------------------------
start_shared_game played
start_guest player "$play_link"
player_window=$window
# Side by side: a window another covers shows the other's pixels in a grab.
xdotool windowmove --sync "$player_window" 0 0
player_pid=$join_pid
await_title "$player_window" "Kivo - playing as player 2"
# Seated, the guest's keys are the game's only ones: its script holds none.
echo '# the guest types' >"$work/played/keys"
await_picture "$player_window" title
type_key "$player_window" x
await_picture "$player_window" menu
type_key "$player_window" Down
await_picture "$player_window" marker

start_guest watcher "$watch_link"
watcher_window=$window
xdotool windowmove --sync "$watcher_window" 700 0
watcher_pid=$join_pid
await_title "$watcher_window" "Kivo - watching"
await_picture "$watcher_window" marker
# A watcher's Esc would end the game; the player's window goes on showing the marker moved.
type_key "$watcher_window" Escape
type_key "$watcher_window" Up
sleep 0.5
running "$game_pid" || fail "a watcher's key ended the game"
await_picture "$player_window" marker

type_key "$player_window" Escape
await_end "$game_pid" "the game, on the guest's Esc,"
[[ $status -eq 0 ]] || fail "the game ended with status $status on the guest's Esc"
await_title "$player_window" "Kivo - the game has ended (status 0)"
await_title "$watcher_window" "Kivo - the game has ended (status 0)"
type_key "$player_window" F12
deadline=$((SECONDS + limit))
until [[ -f $work/player/kivo-0001.png ]] &&
    "$check" --same "$work/player/kivo-0001.png" "$work/played/last.png" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
        "$check" --same "$work/player/kivo-0001.png" "$work/played/last.png"
        fail "F12 wrote no screenshot of the game's last screen"
    fi
    sleep 0.1
done

# SDL turns the signal into the quit a closed window gives.
for pid in "$player_pid" "$watcher_pid"; do
    kill -TERM "$pid"
    await_end "$pid" "a guest asked to quit"
    [[ $status -eq 0 ]] || fail "a guest ended with status $status when asked to quit"
done
for guest in player watcher; do
    [[ ! -s $work/$guest/err.txt ]] || fail "the $guest said: $(cat "$work/$guest/err.txt")"
done
written=$(cd "$work/player" && ls)
[[ $written == $'err.txt\nkivo-0001.png\nout.txt' ]] || fail "the player's guest wrote: $written"

# --- A wrong token, and a game that vanishes ------------------------------------------------------
start_shared_game vanishing
token=${play_link##*#}
wrong_digit=0
[[ ${token:31} == 0 ]] && wrong_digit=1
start_guest refused "${play_link%?}$wrong_digit"
await_title "$window" "Kivo - the link is wrong, or the game is no longer shared"
if [[ -n $(import -window "$window" -depth 8 rgb:- 2>>"$work/import.txt" | tr -d '\0') ]]; then
    fail "a guest with a wrong token shows a picture"
fi
start_guest dropped "$play_link"
await_title "$window" "Kivo - playing as player 2"
kill -KILL "$game_pid"
wait "$game_pid" 2>/dev/null
await_title "$window" "Kivo - the connection dropped, trying again"

passed=1
echo "join window test: the guest's windows showed the shared game, sent its keys and said the rest"
