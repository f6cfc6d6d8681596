# shellcheck shell=bash
# Sourced by the tests that make network namespaces of their own and show the game in an X server:
# the namespaces made, ended with everything running in them, and Xvfb on a display it picks.
# The sourcing script sets `work` (a directory of its own) before it calls these, and calls
# end_test_network from its EXIT trap.

test_namespaces=()
xvfb_pid=''

# Makes a namespace with its loopback up, or says why not on stderr.
add_test_namespace() {
  ip netns add "$1" || return 1
  test_namespaces+=("$1")
  ip -n "$1" link set lo up
}

# Ends what runs in the namespaces made here (asked first, then killed), removes them, and ends
# the X server after them.
end_test_network() {
  local ns pid tries
  for ns in "${test_namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill "$pid" 2>/dev/null || true
    done
  done
  for ns in "${test_namespaces[@]}"; do
    tries=0
    while [[ -n $(ip netns pids "$ns" 2>/dev/null) ]] && ((tries++ < 100)); do
      sleep 0.05
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns del "$ns" 2>/dev/null || true
  done
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}

# The X server, on a display number it picks itself; servers started at the same moment by tests
# side by side can pick the same one, and the loser stops at once. It runs outside the namespaces,
# where the servers' sockets tell them apart (each namespace has sockets of its own), and the game
# reaches it through the socket's file. Sets `display`, or fails with Xvfb's words on stderr.
start_test_display() {
  local attempt tries
  for ((attempt = 0; attempt < 5; ++attempt)); do
    # shellcheck disable=SC2154 # work is the sourcing script's
    : >"$work/display"
    timeout 300 Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" \
      2>"$work/xvfb.log" &
    xvfb_pid=$!
    for ((tries = 0; tries < 500; ++tries)); do
      if [[ -s $work/display ]]; then
        # shellcheck disable=SC2034 # display is for the sourcing script
        display=":$(tr -d '[:space:]' <"$work/display")"
        return 0
      fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.01
    done
  done
  printf 'Xvfb did not start: %s\n' "$(<"$work/xvfb.log")" >&2
  return 1
}

# The shipped files in a directory of the game's own, with player 2 played by a person (a guest)
# and, when given, the rounds of a match: colours and delay as shipped. Sets colour1, colour2 and
# delay to the settings' values.
game_files_for_a_guest() {
  local from=$1 dir=$2 asked_rounds=${3:-} shipped_rounds walls computer game_type rest
  mkdir -p "$dir"
  cp -- "$from"/* "$dir/"
  IFS=, read -r shipped_rounds walls colour1 colour2 computer game_type delay rest <"$from/kivo.cfg"
  : "$computer"
  printf '%s,%s,%s,%s,0,%s,%s,%s\n' "${asked_rounds:-$shipped_rounds}" "$walls" "$colour1" \
    "$colour2" "$game_type" "$delay" "${rest%$'\r'}" | sed 's/$/\r/' >"$dir/kivo.cfg"
}
