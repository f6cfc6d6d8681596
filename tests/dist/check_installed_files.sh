#!/bin/bash
# An install into an empty prefix puts the desktop entries, the metainfo, the icons and the
# manual pages where desktops and man look for them, readable by all; the launchers the entries
# and the metainfo name are there; --version, the metainfo and the pages agree on the release.
# Usage: check_installed_files.sh CMAKE BUILD_DIR VERSION
set -euo pipefail

cmake=$1
build_dir=$2
version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null

expect_plain_file() {
    local path=$prefix/$1
    if [[ ! -f $path ]]; then
        fail "$1 is not installed"
    elif [[ $(stat -c %a "$path") != 644 ]]; then
        fail "$1 has mode $(stat -c %a "$path"), not 644"
    fi
}

applications=share/applications
metainfo=share/metainfo/io.kivo.Kivo.metainfo.xml
for file in $applications/io.kivo.Kivo.desktop $applications/io.kivo.KivoMake.desktop "$metainfo" \
            share/icons/hicolor/scalable/apps/kivo.svg; do
    expect_plain_file "$file"
done
for side in 16 24 32 48 64 128 256; do
    icon=share/icons/hicolor/${side}x$side/apps/kivo.png
    expect_plain_file "$icon"
    [[ -f $prefix/$icon ]] || continue
    # The header: width and height, 8 bits a sample, colour type 6 (RGBA).
    header=$(od -An -tx1 -j16 -N10 "$prefix/$icon" | tr -d ' \n')
    [[ $header == "$(printf '%08x%08x0806' "$side" "$side")" ]] ||
        fail "$icon is not a $side x $side 8-bit RGBA PNG: $header"
done

# Compressed with -n: no file name, a zero time stamp, so every build gives the same bytes.
man6=$prefix/share/man/man6
for page in kivo kivomake kivo-relay kivo-play kivomake-play; do
    expect_plain_file "share/man/man6/$page.6.gz"
    [[ -f $man6/$page.6.gz ]] || continue
    header=$(head -c 8 "$man6/$page.6.gz" | od -An -tx1 | tr -d ' \n')
    [[ $header == 1f8b080000000000 ]] ||
        fail "$page.6.gz carries a name or a time stamp: $header"
done
for launcher in kivo kivomake; do
    so=$(zcat "$man6/$launcher-play.6.gz" 2>/dev/null || true)
    [[ $so == ".so man6/$launcher.6" ]] || fail "$launcher-play.6.gz holds '$so'"
    # man follows the .so to the program's page, whose name line names the launcher too.
    shown=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -M "$prefix/share/man" 6 "$launcher-play" 2>&1 || true)
    grep -q "^ *$launcher, $launcher-play - " <<<"$shown" ||
        fail "man 6 $launcher-play does not show the $launcher page: $(head -3 <<<"$shown")"
done

# The metainfo as AppStream finds it in the tree, beside the desktop entries it launches.
report=$(appstreamcli validate-tree --no-net --strict "$prefix" 2>&1) ||
    fail "appstreamcli validate-tree: $report"

# What the entries start and the metainfo provides is installed as a program.
for entry in "$prefix/$applications"/io.kivo.*.desktop; do
    exec_line=$(grep '^Exec=' "$entry")
    program=${exec_line#Exec=}
    program=${program%% *}
    [[ -x $prefix/games/$program ]] || fail "$(basename "$entry") starts $program, not in games/"
    grep -q '^Icon=kivo$' "$entry" || fail "$(basename "$entry") does not use the kivo icon"
done
mapfile -t binaries < <(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$prefix/$metainfo")
((${#binaries[@]} == 4)) || fail "the metainfo provides ${#binaries[@]} binaries, not 4"
for binary in "${binaries[@]}"; do
    [[ -x $prefix/games/$binary ]] || fail "the metainfo provides $binary, not in games/"
done

# The launchers' helpers, no commands of their own, where each launcher finds its own from its
# place: the course adder behind kivomake-play --add, the guest's window behind kivo-play --join.
for helper in kivomake-play:course_adder_path:kivo-add-course kivo-play:joiner_path:kivo-join; do
    IFS=: read -r launcher variable name <<<"$helper"
    path=lib/games/kivo/$name
    if [[ ! -x $prefix/$path ]]; then
        fail "$path is not installed as a program"
    elif [[ $(stat -c %a "$prefix/$path") != 755 ]]; then
        fail "$path has mode $(stat -c %a "$prefix/$path"), not 755"
    fi
    grep -qx "readonly $variable=../$path" "$prefix/games/$launcher" ||
        fail "$launcher does not look for its helper at ../$path"
done

grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"/>" "$prefix/$metainfo" ||
    fail "the metainfo does not date release $version"
# The relay, a program beside the games, whose help names its options as its page does.
if [[ ! -x $prefix/games/kivo-relay ]]; then
    fail "games/kivo-relay is not installed as a program"
else
    help=$("$prefix/games/kivo-relay" --help)
    for option in --cert --key --rooms --per-address --room-bytes; do
        grep -q -- "$option" <<<"$help" || fail "kivo-relay --help does not name $option"
        # The page writes each hyphen as \-.
        zcat "$man6/kivo-relay.6.gz" | grep -qF -- "${option//-/\\-}" ||
            fail "kivo-relay.6 does not name $option"
    done
fi
zcat "$man6/kivo-relay.6.gz" | head -1 | grep -q "\"Kivo $version\"" ||
    fail "kivo-relay.6 is not the page of Kivo $version"

for program in kivo kivomake; do
    if [[ -x $prefix/games/$program ]]; then
        answer=$(env -u DISPLAY -u KIVO_HOST "$prefix/games/$program" --version)
        [[ $answer == "$program $version" ]] || fail "$program --version says '$answer'"
    fi
    zcat "$man6/$program.6.gz" | head -1 | grep -q "\"Kivo $version\"" ||
        fail "$program.6 is not the page of Kivo $version"
done

((failures == 0)) && echo "installed files in place"
exit $((failures > 0))
