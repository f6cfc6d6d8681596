#!/usr/bin/env bash
# The share across a link with 40 ms of delay each way: the game in a window (in Xvfb) in one
# network namespace, the guest in another, joined by a tap device in each, with a vde_switch on the
# host's tap and vde's wirefilter between that switch and the guest's tap, delaying both ways. The
# guest (delay_guest) starts a race and times its keys to player 2 turning on its picture, and
# keys typed at the host's keyboard (xdotool) to player 1 turning there; the guest's median must
# come within the round trip and one tick, and in fair mode (KIVO_SHARE_FAIR=1) the host's no
# sooner than the round trip. Skipped (status 77) where namespaces cannot be made. Everything
# made here is removed at the end, however the test ends.
# Usage: delay_test.sh KIVO DELAY_GUEST DATA_DIR plain|fair
set -euo pipefail

game=$(realpath -- "$1") guest=$(realpath -- "$2") data=$(realpath -- "$3")
readonly game guest data mode=$4
fair=0
[[ $mode == fair ]] && fair=1
readonly skip_status=77
readonly one_way_ms=40
readonly count_ns=10000
readonly port=8420
# Addresses inside the namespaces made here, which reach nothing else.
readonly host_address=10.217.40.1 guest_address=10.217.40.2
readonly tap=kivo0

skip() {
  printf 'SKIP: the 40 ms delay test: %s\n' "$*"
  exit "$skip_status"
}

if [[ $(id -u) -ne 0 ]]; then
  skip "network namespaces need root (CAP_NET_ADMIN); CI runs as root"
fi
for tool in ip vde_switch wirefilter Xvfb xdotool timeout; do
  command -v "$tool" >/dev/null || skip "no $tool here (bash tools/install-deps.sh test)"
done

# shellcheck source=tests/support/test_network.bash
source "$(dirname "$0")/../../support/test_network.bash"
work=$(mktemp -d)
readonly ns_host=kivo-delay-host-$$ ns_guest=kivo-delay-guest-$$
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  end_test_network
  rm -rf -- "$work"
}
trap cleanup EXIT

for ns in "$ns_host" "$ns_guest"; do
  if ! add_test_namespace "$ns" 2>"$work/netns.err"; then
    skip "cannot make a network namespace here: $(<"$work/netns.err")"
  fi
done

# One side of the link: a tap with the side's address.
link_side() {
  local ns=$1 address=$2
  ip -n "$ns" tuntap add dev "$tap" mode tap &&
    ip -n "$ns" addr add "$address/24" dev "$tap" &&
    ip -n "$ns" link set "$tap" up
}
for side in "$ns_host $host_address" "$ns_guest $guest_address"; do
  # shellcheck disable=SC2086 # the namespace and the address
  if ! link_side $side 2>"$work/tap.err"; then
    skip "cannot make a tap device in a network namespace: $(<"$work/tap.err")"
  fi
done
ip netns exec "$ns_host" vde_switch --daemon --hub --tap "$tap" --sock "$work/switch" \
  --pidfile "$work/switch.pid" </dev/null >"$work/switch.log" 2>&1
ip netns exec "$ns_guest" wirefilter --daemon --pidfile "$work/wire.pid" \
  -v "$work/switch:tap://$tap" -d "$one_way_ms" </dev/null >"$work/wire.log" 2>&1

game_files_for_a_guest "$data" "$work/game"
# A tick is two steps, each one Pause of the delay.
tick_ms=$(awk -v delay="$delay" -v ns="$count_ns" 'BEGIN { printf "%.3f", 2 * delay * ns / 1e6 }')

start_test_display || exit 1

(cd "$work/game" && exec ip netns exec "$ns_host" env -u WAYLAND_DISPLAY DISPLAY="$display" \
  KIVO_SHARE="$host_address:$port" KIVO_SHARE_FAIR="$fair" KIVO_HOST=window \
  KIVO_COUNT_NS="$count_ns" \
  SDL_AUDIODRIVER=dummy timeout 120 "$game") >"$work/game.out" 2>"$work/game.err" &

token=''
for ((tries = 0; tries < 1000 && ${#token} == 0; ++tries)); do
  sleep 0.01
  token=$(grep -o "http://$host_address:$port/#[0-9a-f]*" "$work/game.out" | head -n 1 | sed 's/.*#//') || true
done
if [[ -z $token ]]; then
  printf 'the shared game printed no link; it said:\n' >&2
  cat "$work/game.out" "$work/game.err" >&2
  exit 1
fi

# The host's keys go to the game's window.
window=$(DISPLAY=$display timeout 10 xdotool search --sync --onlyvisible --name '^Kivo' |
  head -n 1) || true
if [[ -z $window ]]; then
  printf 'the shared game showed no window; it said:\n' >&2
  cat "$work/game.err" >&2
  exit 1
fi
DISPLAY=$display xdotool windowfocus --sync "$window"

status=0
ip netns exec "$ns_guest" env DISPLAY="$display" timeout 60 "$guest" "$host_address" "$port" \
  "$token" "$tick_ms" "$colour1" "$colour2" "$mode" || status=$?
if ((status != 0)); then
  printf 'the guest failed (%d); the game said:\n' "$status" >&2
  cat "$work/game.err" >&2
fi
exit "$status"
