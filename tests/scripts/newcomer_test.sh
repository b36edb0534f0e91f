#!/usr/bin/env bash
# The README's two commands in a newcomer's order, on a build that is already
# complete: scripts/run starts the browser (building nothing), the window is
# closed once it is up and the run ends cleanly, and then a test program runs
# in the tests' prefix as scripts/test would run it.
#
#   newcomer_test.sh BUILD CLOSER TEST_PROGRAM
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build=$1 closer=$2 program=$3
fail() {
    echo "FAIL: $*"
    exit 1
}
tests_prefix=${WINEPREFIX:-} tests_display=${DISPLAY:-}
log=$(mktemp)
xvfb=""
cleanup() {
    rm -f "$log"
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
}
trap cleanup EXIT

# A display of its own: the browser's window and its focus stay away from the
# windows of tests running beside this one.
for n in $(seq 190 250); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        break
    fi
    xvfb=""
done
[ -n "$xvfb" ] || fail "no display could be started"

ZELT_BUILD="$build" "$here/../../scripts/run" >"$log" 2>&1 &
run=$!

# The closer runs in the run's own prefix and through its server, once
# scripts/run has made both (the prefix may be new: wineboot takes a while).
ZELT_BUILD="$build"
. "$here/../../scripts/lib.sh"
export WINEPREFIX="$build/$ZELT_RUN_PREFIX" ZELT_WINE_HOME="$build/home" WINEDEBUG=-all
for _ in $(seq 1 3000); do
    if [ -f "$WINEPREFIX/.zelt-ready" ] && sock=$(_zelt_server_socket 2>/dev/null) && [ -S "$sock" ]; then
        break
    fi
    kill -0 "$run" 2>/dev/null || break
    sleep 0.2
done
HOME="$ZELT_WINE_HOME" wine "$closer" 300 </dev/null >/dev/null 2>&1
closed=$?
status=0
wait "$run" || status=$?
[ "$closed" = 0 ] || fail "no browser window came up: $(cat "$log")"
[ "$status" = 0 ] || fail "scripts/run ended with $status: $(cat "$log")"
grep -q "ninja: no work to do" "$log" || fail "scripts/run rebuilt a build that was complete: $(cat "$log")"

# Then the second command's part: a test program in the tests' prefix, whose
# server the run left alone.
if [ -n "$tests_prefix" ]; then export WINEPREFIX="$tests_prefix"; else unset WINEPREFIX; fi
if [ -n "$tests_display" ]; then export DISPLAY="$tests_display"; else unset DISPLAY; fi
"$build/wine-run" "$program" --gtest_brief=1 || fail "a test program failed after scripts/run"
echo "newcomer: scripts/run, then a test program: passed"
