#!/usr/bin/env bash
# The Wine prefix set-up of scripts/lib.sh: it makes a prefix where there is
# none or where a set-up of its own stopped half-way, and never removes
# anything else. Run on the build host by CTest: prefix_test.sh BUILD_FOLDER.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# wineboot and wineserver stand-ins that only record that a prefix was made.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\necho boot >> "$WINEPREFIX/booted"\n' >"$work/bin/wineboot"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wineboot" "$work/bin/wineserver"
export PATH="$work/bin:$PATH"

ZELT_BUILD="$work/build"
. "$here/../../scripts/lib.sh"
export ZELT_WINE_HOME="$work/home"

# case name | how the path is laid out before | expect made (1) or refused (0)
cases=(
    "nothing there|:|1"
    "an empty folder|mkdir p|1"
    "a set-up stopped half-way|mkdir p && touch p/.zelt-prefix p/old|1"
    "a file (the emulator script)|echo script > p|0"
    "a folder of something else|mkdir p && echo keep > p/keep|0"
    "a link to a folder|mkdir q && ln -s q p|0"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name layout made <<<"$c"
    rm -rf "$ZELT_BUILD" && mkdir -p "$ZELT_BUILD" && (cd "$ZELT_BUILD" && eval "$layout")
    before=$(cd "$ZELT_BUILD" && find . -exec ls -ld {} + 2>/dev/null | awk '{print $1, $NF}' | sort)
    export WINEPREFIX="$ZELT_BUILD/p"
    if _zelt_prefix_make >/dev/null 2>&1; then status=1; else status=0; fi
    if [ "$made" = 1 ]; then
        [ "$status" = 1 ] || fail "$name: the set-up refused"
        [ -f "$WINEPREFIX/.zelt-ready" ] && [ -f "$WINEPREFIX/booted" ] || fail "$name: no prefix was made"
        [ ! -e "$WINEPREFIX/old" ] || fail "$name: the half-made prefix was kept"
    else
        [ "$status" = 0 ] || fail "$name: the set-up went on"
        after=$(cd "$ZELT_BUILD" && find . -exec ls -ld {} + 2>/dev/null | awk '{print $1, $NF}' | sort)
        [ "$before" = "$after" ] || fail "$name: the path was changed"
    fi
done

# A ready prefix is used as it stands.
rm -rf "$ZELT_BUILD" && mkdir -p "$ZELT_BUILD/p" && touch "$ZELT_BUILD/p/.zelt-ready"
WINEPREFIX="$ZELT_BUILD/p" _zelt_prefix_make || fail "a ready prefix was refused"
[ ! -e "$ZELT_BUILD/p/booted" ] || fail "a ready prefix was made again"

# A prefix that Wine fails to make is reported with what Wine printed and is
# not marked ready, so that the next start makes it afresh.
printf '#!/bin/sh\necho "wineboot: no room" >&2\nexit 1\n' >"$work/bin/wineboot"
rm -rf "$ZELT_BUILD" && mkdir -p "$ZELT_BUILD"
if said=$(WINEPREFIX="$ZELT_BUILD/p" _zelt_prefix_make 2>/dev/null); then
    fail "a prefix that Wine failed to make was taken"
fi
[ ! -f "$ZELT_BUILD/p/.zelt-ready" ] || fail "a prefix that Wine failed to make was marked ready"
case "$said" in *"wineboot: no room"*) ;; *) fail "the failed making was not reported: $said" ;; esac

# The run's prefix names nothing that the build itself made.
run="$build/$ZELT_RUN_PREFIX"
if [ -e "$run" ] && [ ! -f "$run/.zelt-prefix" ] && [ ! -f "$run/.zelt-ready" ]; then
    fail "the run's prefix \"$ZELT_RUN_PREFIX\" is a file of the build"
fi

if [ "$failures" -gt 0 ]; then
    echo "0 passed, $failures failed"
    exit 1
fi
echo "prefix set-up: all cases passed"
