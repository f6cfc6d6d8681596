#!/bin/bash
# The desktop entries pass desktop-file-validate without a single remark, the metainfo passes
# appstreamcli with nothing above a pedantic note, and the metainfo launches the entries given.
# Usage: validate_desktop_files.sh METAINFO DESKTOP_ENTRY...
set -euo pipefail

metainfo=$1
shift
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for entry in "$@"; do
    if ! remarks=$(desktop-file-validate "$entry" 2>&1) || [[ -n $remarks ]]; then
        fail "desktop-file-validate $entry: ${remarks:-failed}"
    fi
done

# --strict fails on infos and warnings as well as errors; pedantic notes stay allowed.
if ! report=$(appstreamcli validate --no-net --strict "$metainfo" 2>&1); then
    fail "appstreamcli validate $metainfo: $report"
fi

for entry in "$@"; do
    id=$(basename "$entry")
    grep -q "<launchable type=\"desktop-id\">$id</launchable>" "$metainfo" ||
        fail "$metainfo does not launch $id"
done

((failures == 0)) && echo "desktop entries and metainfo valid"
exit $((failures > 0))
