#!/usr/bin/env bash
# The window host for real: the probe in an X server (Xvfb) with keys from xdotool, grabs of its
# window compared with what the headless host renders for the same key script.
#
# usage: window_host_test.sh PROBE WINDOW_CHECK KEY_SCRIPT
#
# The key script runs twice. Headless first: its shot lines and the final screen (KIVO_SHOT) are
# the reference pictures. Then in a window with square 2 × 2 pixels: press and type become
# xdotool keys, wait sleeps, sync waits for the window to settle, and a shot waits until a grab of
# the window matches the headless picture of that name before any further key goes out. At the
# end the window must show the final headless screen, F12 must write that screen as kivo-0001.png,
# neither F12 nor Alt+Enter may reach the probe, and Esc must end it with status 0. Alt+Enter goes
# into full screen and out again twice, at the first picture (the test card) and at the end: each
# time the whole picture must show.
set -uo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: $0 PROBE WINDOW_CHECK KEY_SCRIPT" >&2
    exit 2
fi
probe=$(realpath "$1")
check=$(realpath "$2")
keys=$(realpath "$3")
count_ns=${KIVO_COUNT_NS:-10000}
limit=30  # seconds for each thing awaited

fail() {
    echo "window host test: $*" >&2
    exit 1
}

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
if [[ ${#missing[@]} -gt 0 ]]; then
    fail "needs the packages ${missing[*]} (apt-get install xvfb xdotool imagemagick)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kivo-window-test-XXXXXX")
mkdir "$work/headless" "$work/window"
xvfb_pid=
probe_pid=
passed=0
# shellcheck source=SCRIPTDIR/../../support/child_processes.bash
source "$(dirname "${BASH_SOURCE[0]}")/../../support/child_processes.bash"
cleanup() {
    # The probe before the X server, so it does not see its display vanish.
    [[ -n $probe_pid ]] && stop "$probe_pid"
    [[ -n $xvfb_pid ]] && stop "$xvfb_pid"
    if [[ $passed -eq 1 ]]; then
        rm -rf "$work"
    else
        echo "window host test: the pictures and logs are kept in $work" >&2
    fi
}
trap cleanup EXIT

# --- The reference: the same script on the headless host ---------------------------------------
(cd "$work/headless" && env KIVO_HOST=headless KIVO_KEYS="$keys" KIVO_SHOT=final.png \
    "$probe" >out.txt 2>err.txt)
status=$?
# 124: the script ran out and the probe went on polling, as it does in the window.
[[ $status -eq 124 ]] || fail "the headless probe ended with status $status: $(cat "$work/headless/err.txt")"

# --- The X server, on a display number it picks itself -------------------------------------------
# Fails when Xvfb stops without a display number: servers started at the same moment by tests
# running side by side can pick the same one, and the loser stops at once.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.txt" &
    xvfb_pid=$!
    for ((i = 0; i < limit * 10; ++i)); do
        [[ -s $work/display ]] && return 0
        if ! running "$xvfb_pid"; then
            wait "$xvfb_pid"
            xvfb_pid=
            return 1
        fi
        sleep 0.1
    done
    fail "Xvfb gave no display number"
}
# A second try picks another number.
for ((attempt = 0; attempt < 5; ++attempt)); do
    start_xvfb && break
done
[[ -n $xvfb_pid ]] || fail "Xvfb did not start: $(cat "$work/xvfb.txt")"
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY

# --- The probe in a window -----------------------------------------------------------------------
# With no session bus address at all, libdbus (under SDL) would try to start a bus for the X
# display and, where that fails, leak the attempt's output: say plainly that there is none.
export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-unix:path=$work/no-session-bus}
(cd "$work/window" && exec env -u WAYLAND_DISPLAY -u KIVO_KEYS -u KIVO_SHOT KIVO_HOST=window \
    KIVO_ASPECT=0 KIVO_SCALE=2 KIVO_FULLSCREEN=0 "$probe" >out.txt 2>err.txt) &
probe_pid=$!

probe_alive() {
    running "$probe_pid"
}

probe_report() {
    echo "probe's stderr: $(cat "$work/window/err.txt")"
}

window=$(timeout "$limit" xdotool search --sync --onlyvisible --pid "$probe_pid" 2>/dev/null | head -n 1)
[[ -n $window ]] || fail "no window appeared; $(probe_report)"
# There is no window manager: the keys go to whichever window has the input focus.
xdotool windowfocus "$window"
sleep 0.2

grab() {
    import -window "$window" "png:$1" 2>>"$work/import.txt"
}

# Waits until the window shows the headless picture NAME.
await_picture() {
    local reference=$work/headless/$1 shown=$work/window/$1 deadline=$((SECONDS + limit)) rc
    [[ -f $reference ]] || fail "the headless run wrote no $1"
    while :; do
        probe_alive || fail "the probe ended before showing $1; $(probe_report)"
        if grab "$shown"; then
            "$check" "$shown" "$reference" 2>/dev/null
            rc=$?
            [[ $rc -eq 0 ]] && return 0
            [[ $rc -eq 2 ]] && { "$check" "$shown" "$reference"; fail "cannot compare $1"; }
        fi
        if ((SECONDS >= deadline)); then
            "$check" "$shown" "$reference"
            fail "the window did not show $1 within $limit s"
        fi
        sleep 0.2
    done
}

# Waits until two grabs a moment apart are the same: the probe has stopped drawing.
await_settled() {
    local previous='' current deadline=$((SECONDS + limit))
    while :; do
        probe_alive || fail "the probe ended while drawing; $(probe_report)"
        current=$(import -window "$window" rgb:- 2>>"$work/import.txt" | md5sum)
        [[ -n $previous && $current == "$previous" ]] && return 0
        previous=$current
        ((SECONDS < deadline)) || fail "the window did not settle within $limit s"
        sleep 0.3
    done
}

press() {
    local key
    case ${1,,} in
        esc) key=Escape ;;
        enter) key=Return ;;
        space) key=space ;;
        backspace) key=BackSpace ;;
        tab) key=Tab ;;
        up) key=Up ;;
        down) key=Down ;;
        left) key=Left ;;
        right) key=Right ;;
        pgup) key=Prior ;;
        pgdn) key=Next ;;
        shift) key=Shift_L ;;
        *)
            [[ ${#1} -eq 1 ]] || fail "unknown key '$1' in $keys"
            xdotool type -- "$1"
            return
            ;;
    esac
    xdotool key "$key"
}

# Alt+Enter into full screen and back, each time checked against the headless picture NAME that
# the window shows now. There is no window manager to carry the request out, so the window keeps
# its size: once drawn, it must show the whole picture, laid out for the size it really has.
toggle_full_screen_twice() {
    local direction
    for direction in into out-of; do
        xdotool key alt+Return
        sleep 0.5
        await_settled
        grab "$work/window/$direction-full-screen-$1"
        "$check" "$work/window/$direction-full-screen-$1" "$work/headless/$1" ||
            fail "the window did not show all of $1 after Alt+Enter $direction full screen"
    done
}

# --- The script, through xdotool -----------------------------------------------------------------
line_number=0
shots=0
while IFS= read -r line || [[ -n $line ]]; do
    ((++line_number))
    line=${line%$'\r'}
    line=${line#"${line%%[![:space:]]*}"}
    directive=${line%%[[:space:]]*}
    rest=${line:${#directive}}
    [[ -z $directive || $directive == \#* ]] && continue
    if [[ $directive == type ]]; then
        # The text is the rest of the line after one blank, blanks included.
        xdotool type --delay 20 -- "${rest:1}"
        continue
    fi
    read -r -a words <<<"$rest"
    arguments=()
    for word in "${words[@]}"; do
        [[ $word == \#* ]] && break
        arguments+=("$word")
    done
    case $directive in
        press) for key in "${arguments[@]}"; do press "$key"; done ;;
        wait) sleep "$(awk -v n="${arguments[0]}" -v ns="$count_ns" 'BEGIN { print n * ns / 1e9 }')" ;;
        sync) await_settled ;;
        shot)
            await_picture "${arguments[0]}"
            # The test card, waiting for a key: its corners and edges show any cropping.
            if ((++shots == 1)); then toggle_full_screen_twice "${arguments[0]}"; fi
            ;;
        *) fail "$keys:$line_number: unknown directive '$directive'" ;;
    esac
done <"$keys"

await_picture final.png

# --- The host's own keys -------------------------------------------------------------------------
xdotool key F12
deadline=$((SECONDS + limit))
until [[ -f $work/window/kivo-0001.png ]] &&
    "$check" --same "$work/window/kivo-0001.png" "$work/headless/final.png" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
        "$check" --same "$work/window/kivo-0001.png" "$work/headless/final.png"
        fail "F12 wrote no screenshot of the final screen"
    fi
    sleep 0.2
done

# Had Enter reached the probe, row 20 would show its code now.
toggle_full_screen_twice final.png

# --- Esc ends the probe --------------------------------------------------------------------------
press Esc
deadline=$((SECONDS + limit))
while probe_alive; do
    ((SECONDS < deadline)) || fail "the probe did not end on Esc"
    sleep 0.1
done
wait "$probe_pid"
status=$?
probe_pid=
[[ $status -eq 0 ]] || fail "the probe ended with status $status after Esc; $(probe_report)"

passed=1
echo "window host test: the window showed what the headless host rendered"
