#!/bin/bash
# The manual pages format without a warning from man, and each one names every KIVO_ variable
# the host layer reads, so that a new one cannot go undocumented.
# Usage: check_manual_pages.sh SOURCE_DIR PAGE...
set -euo pipefail

source_dir=$1
shift
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

export MANWIDTH=80 LC_ALL=C.UTF-8
mapfile -t variables < <(grep -rhoE '"KIVO_[A-Z_]+"' "$source_dir/host" --include='*.cpp' |
                         tr -d '"' | sort -u)
((${#variables[@]} >= 5)) || fail "found only ${#variables[@]} KIVO_ variables in $source_dir/host"

for page in "$@"; do
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
    [[ -z $warnings ]] || fail "man --warnings -l $page: $warnings"
    text=$(man -l "$page" 2>/dev/null)
    for variable in "${variables[@]}"; do
        grep -qw -- "$variable" <<<"$text" || fail "$page does not mention $variable"
    done
done

((failures == 0)) && echo "manual pages clean: $*"
exit $((failures > 0))
