#!/bin/bash
# kivo-relay's command line: --help names every option; arguments it cannot use, and a port in
# use, end it with status 2 and a message naming the fault; a relay started on a free port of
# 127.0.0.1 logs its start, serves its front page and ends with status 0 on SIGTERM.
# Usage: relay_command_test.sh KIVO_RELAY
set -euo pipefail

relay=$1
work=$(mktemp -d)
pid=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    if [[ -n $pid ]]; then
        kill "$pid" 2>/dev/null || true
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

help=$("$relay" --help)
for option in --cert --key --rooms --per-address --room-bytes '\[ADDRESS:\]PORT'; do
    grep -q -- "$option" <<<"$help" || fail "--help does not name $option"
done

refused() {  # EXPECTED_IN_MESSAGE ARGUMENT...
    local expected=$1 status=0
    shift
    timeout 10 "$relay" "$@" >"$work/out" 2>"$work/err" || status=$?
    [[ $status == 2 ]] || fail "kivo-relay $* ended with $status, not 2"
    grep -q -- "$expected" "$work/err" || fail "kivo-relay $* said '$(cat "$work/err")'"
}
refused "where to listen"
refused "is no PORT" 65536
refused "is no PORT" localhost:8420
refused "is no PORT" 127.0.0.1:08420
refused "needs a value" 0 --rooms
refused "is no value for --rooms" 0 --rooms 0
refused "is no value for --rooms" 0 --rooms -1
refused "is no value for --rooms" 0 --rooms 1x
refused "is no value for --per-address" 0 --per-address 1000001
refused "is no value for --room-bytes" 0 --room-bytes 4294967296
refused "is no value for --times" 0 --times 1,2
refused "no option --verbose" 0 --verbose 1
refused "go together" 0 --cert "$work/none.pem"
refused "cannot use the certificate" 0 --cert "$work/none.pem" --key "$work/none.key"

# Started on a free port: it says where it listens, serves, and a signal ends it cleanly.
"$relay" 127.0.0.1:0 2>"$work/log" &
pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/log")
    [[ -n $port ]] && break
    sleep 0.05
done
if [[ -z $port ]]; then
    fail "no start in the log: $(cat "$work/log")"
else
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET / HTTP/1.1\r\nHost: localhost\r\n\r\n' >&3
    answer=$(timeout 5 cat <&3 || true)
    exec 3<&-
    grep -q '^HTTP/1.1 200 OK' <<<"$answer" || fail "the front page: $answer"
    refused "is in use" "127.0.0.1:$port"
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status == 0 ]] || fail "SIGTERM ended the relay with $status"

((failures == 0)) && echo "kivo-relay's command line as it should be"
exit $((failures > 0))
