#!/usr/bin/env bash
# Two people behind two home routers play a whole match through a relay on a machine both can
# reach. Five network namespaces: "the internet" (a bridge, with the relay on it), two routers
# that masquerade their home network behind their one address on the internet and let in nothing
# that was not asked for, and a home behind each (both 192.168.1.2, as homes are). The game runs
# in home A, shared through the relay: in desktop mode the desktop game in a window (Xvfb), in
# browser mode the game page in headless Chromium (tests/web/share_from_behind_a_router.py), from
# the site served on the internet beside the relay, with a relay.json naming it. The guest
# (match_guest) plays the whole match as player 2 from home B. First the test shows that the
# homes cannot be reached from the internet at all. Skipped (status 77) where namespaces or the
# routers' rules cannot be made. Everything made here is removed at the end, however the test
# ends.
# Usage: home_routers_test.sh desktop KIVO_RELAY MATCH_GUEST DATA_DIR KIVO
#        home_routers_test.sh browser KIVO_RELAY MATCH_GUEST DATA_DIR SITE_DIR
set -euo pipefail

if (($# != 5)) || [[ $1 != desktop && $1 != browser ]]; then
  printf 'usage: %s desktop|browser KIVO_RELAY MATCH_GUEST DATA_DIR KIVO|SITE_DIR\n' "$0" >&2
  exit 2
fi
mode=$1 relay=$(realpath -- "$2") guest=$(realpath -- "$3") data=$(realpath -- "$4")
game=$(realpath -- "$5")
repo=$(realpath -- "$(dirname "$0")/../../..")
readonly mode relay guest data game repo
readonly skip_status=77
readonly match_rounds=2
readonly count_ns=10000
# Addresses on the made internet (a documentation range, which reaches nothing real), and in the
# homes.
readonly relay_address=198.51.100.10 router_a=198.51.100.2 router_b=198.51.100.3
readonly home_net=192.168.1 relay_port=8421 site_port=8080
# How long the game's side may take to start and share, and to last in all.
readonly share_seconds=60 game_seconds=180

skip() {
  printf 'SKIP: the home routers test: %s\n' "$*"
  exit "$skip_status"
}

if [[ $(id -u) -ne 0 ]]; then
  skip "network namespaces need root (CAP_NET_ADMIN); CI runs as root"
fi
if [[ $mode == desktop ]]; then
  host_tools=(Xvfb)
else
  host_tools=(chromium chromedriver)
fi
for tool in ip nft timeout python3 "${host_tools[@]}"; do
  command -v "$tool" >/dev/null || skip "no $tool here (bash tools/install-deps.sh test web)"
done

# shellcheck source=tests/support/test_network.bash
source "$(dirname "$0")/../../support/test_network.bash"
work=$(mktemp -d)
readonly ns_net=kivo-net-$$ ns_router_a=kivo-router-a-$$ ns_router_b=kivo-router-b-$$
readonly ns_home_a=kivo-home-a-$$ ns_home_b=kivo-home-b-$$
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  end_test_network
  rm -rf -- "$work"
}
trap cleanup EXIT

for ns in "$ns_net" "$ns_router_a" "$ns_router_b" "$ns_home_a" "$ns_home_b"; do
  add_test_namespace "$ns" 2>"$work/netns.err" ||
    skip "cannot make a network namespace here: $(<"$work/netns.err")"
done

# The internet: a bridge the routers plug into, with the relay's address on it.
make_internet() {
  ip -n "$ns_net" link add internet type bridge &&
    ip -n "$ns_net" addr add "$relay_address/24" dev internet &&
    ip -n "$ns_net" link set internet up
}

# A home router: its address on the internet, 192.168.1.1 at home, and rules as a home router's
# are: the home's connections go out masqueraded behind the router's address, answers come back,
# and nothing else comes in.
make_router() {
  local router=$1 home=$2 address=$3 side=$4
  ip link add "kivo$side$$" type veth peer name wan netns "$router" &&
    ip link set "kivo$side$$" netns "$ns_net" &&
    ip -n "$ns_net" link set "kivo$side$$" master internet up &&
    ip -n "$router" addr add "$address/24" dev wan &&
    ip -n "$router" link set wan up &&
    ip -n "$router" link add lan type veth peer name eth0 netns "$home" &&
    ip -n "$router" addr add "$home_net.1/24" dev lan &&
    ip -n "$router" link set lan up &&
    ip -n "$home" addr add "$home_net.2/24" dev eth0 &&
    ip -n "$home" link set eth0 up &&
    ip -n "$home" route add default via "$home_net.1" &&
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1 &&
    ip netns exec "$router" nft -f - <<'RULES'
table ip home_nat {
  chain outgoing {
    type nat hook postrouting priority 100
    oifname "wan" masquerade
  }
}
table inet home_filter {
  chain passing {
    type filter hook forward priority 0; policy drop
    ct state established,related accept
    iifname "lan" oifname "wan" accept
  }
  chain arriving {
    type filter hook input priority 0; policy accept
    iifname "wan" ct state new drop
  }
}
RULES
}

make_internet 2>"$work/net.err" || skip "cannot make a bridge: $(<"$work/net.err")"
make_router "$ns_router_a" "$ns_home_a" "$router_a" a 2>"$work/router.err" ||
  skip "cannot make home router A: $(<"$work/router.err")"
make_router "$ns_router_b" "$ns_home_b" "$router_b" b 2>"$work/router.err" ||
  skip "cannot make home router B: $(<"$work/router.err")"

# Whether a TCP connection from inside a namespace reaches an address within half a second: a
# router's dropped packet is never answered.
reaches() {
  ip netns exec "$1" python3 -c '
import socket, sys
try:
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=0.5).close()
except OSError:
    sys.exit(1)' "$2" "$3"
}

# The relay, on the internet, outlasting the game started after it.
ip netns exec "$ns_net" timeout "$((share_seconds + game_seconds))" "$relay" \
  "$relay_address:$relay_port" >"$work/relay.out" 2>"$work/relay.err" &
for ((tries = 0; tries < 200; ++tries)); do
  reaches "$ns_home_a" "$relay_address" "$relay_port" && break
  sleep 0.05
done
for home in "$ns_home_a" "$ns_home_b"; do
  if ! reaches "$home" "$relay_address" "$relay_port"; then
    printf 'a home cannot reach the relay; it said:\n' >&2
    cat "$work/relay.err" >&2
    exit 1
  fi
done

# The desktop game, in a window in home A; it prints its play link.
share_from_desktop() {
  start_test_display || exit 1
  game_files_for_a_guest "$data" "$work/game" "$match_rounds"
  (cd "$work/game" && exec ip netns exec "$ns_home_a" env -u WAYLAND_DISPLAY DISPLAY="$display" \
    KIVO_SHARE="via:http://$relay_address:$relay_port" KIVO_HOST=window KIVO_COUNT_NS="$count_ns" \
    SDL_AUDIODRIVER=dummy timeout "$game_seconds" "$game") >"$work/game.out" 2>"$work/game.err" &
  link_file=$work/game.out
}

# The site on the internet beside the relay, named in its relay.json, and the game page in home A
# given the match's settings; the page's driver writes the play link to a file of its own.
share_from_browser() {
  mkdir -p "$work/site" "$work/web"
  cp -R -- "$game"/. "$work/site/"
  python3 "$repo/tools/web_site.py" relay "$work/site" --port "$relay_port"
  ip netns exec "$ns_net" timeout "$game_seconds" python3 "$repo/tools/web_server.py" \
    --bind "$relay_address" --port "$site_port" "$work/site" >"$work/site.out" 2>"$work/site.err" &
  game_files_for_a_guest "$data" "$work/game" "$match_rounds"
  ip netns exec "$ns_home_a" env KIVO_WEB_ARTEFACTS="$work/web" timeout "$game_seconds" \
    /usr/bin/python3 -B "$repo/tests/web/share_from_behind_a_router.py" \
    "http://$relay_address:$site_port" "$work/game/kivo.cfg" "$work/link" "$game_seconds" \
    >"$work/game.out" 2>"$work/game.err" &
  page_pid=$!
  link_file=$work/link
}

case $mode in
  desktop) share_from_desktop ;;
  browser) share_from_browser ;;
esac
link=''
for ((tries = 0; tries < share_seconds * 100 && ${#link} == 0; ++tries)); do
  sleep 0.01
  link=$(grep -o "http://$relay_address:$relay_port/r/[0-9a-f]*/#[0-9a-f]*" "$link_file" \
    2>/dev/null | head -n 1) || true
done
if [[ -z $link ]]; then
  printf 'the shared game gave no link through the relay; it said:\n' >&2
  cat "$work/game.out" "$work/game.err" >&2
  exit 1
fi
room=${link#*/r/} room=${room%%/*} token=${link##*#}

# Neither home can be reached from the internet, nor one from the other: whatever the game
# listened on, only its connection out to the relay carries the match.
for port in 8420 "$relay_port"; do
  for address in "$router_a" "$router_b"; do
    if reaches "$ns_net" "$address" "$port" || reaches "$ns_home_b" "$router_a" "$port"; then
      printf 'a home router let in a connection to port %s\n' "$port" >&2
      exit 1
    fi
  done
done

status=0
ip netns exec "$ns_home_b" timeout 150 "$guest" "$relay_address" "$relay_port" \
  "/r/$room/play?$token" "$match_rounds" "$colour2" || status=$?
# The page, too, must have seen its game end with status 0.
if ((status == 0)) && [[ $mode == browser ]]; then
  wait "$page_pid" || status=$?
  cat "$work/game.out"
fi
if ((status != 0)); then
  printf 'the guest or the game failed (%d); the game and the relay said:\n' "$status" >&2
  cat "$work/game.out" "$work/game.err" "$work/relay.err" >&2
fi
exit "$status"
