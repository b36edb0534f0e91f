#!/usr/bin/env bash
# The README's two commands in a newcomer's order, on a build that is already
# complete: scripts/run builds (finding nothing to do) and starts the browser,
# whose window is closed once it is up; the run ends 0 and leaves no process
# of its Wine prefix behind; and then a test program runs in the tests' prefix
# as scripts/test -R would run it.
#
#   newcomer_test.sh BUILD CLOSER TEST_PROGRAM
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build=$1 closer=$2 program=$3
fail() {
    echo "FAIL: $*"
    exit 1
}
ZELT_BUILD="$build"
. "$here/../../scripts/lib.sh"
run_prefix="$build/$ZELT_RUN_PREFIX"
tests_display=${DISPLAY:-}

# The processes of the run's prefix, one "pid command" a line: every Wine
# process carries its prefix in its environment from its start.
prefix_processes() {
    local e p
    for e in $(grep -lzxF "WINEPREFIX=$run_prefix" /proc/[0-9]*/environ 2>/dev/null); do
        p=${e%/environ}
        echo "${p#/proc/} $({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null)"
    done
}
# Waits up to $1 tenths of a second for the command that follows to succeed.
within() {
    local n=$1 i
    shift
    for i in $(seq 1 "$n"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
# True once the browser has been seen running (seen=1), or once the run ended
# without it. Once seen it has started, whatever it does next: that is for
# the closer and the run's end to show.
seen=""
browser_or_end() {
    # (Not through a pipe into grep -q: its early end would fail the pipe.)
    [[ "$(prefix_processes)" == *zelt-browser.exe* ]] && seen=1
    [ -n "$seen" ] || ! kill -0 "$run" 2>/dev/null
}
prefix_empty() { [ -z "$(prefix_processes)" ]; }
run_ended() { ! kill -0 "$run" 2>/dev/null; }

work=$(mktemp -d)
xvfb="" run=""
cleanup() {
    # Whatever a failure left running: the run's process group, then every
    # process of its prefix through the prefix's own server.
    if [ -n "$run" ] && kill -0 "$run" 2>/dev/null; then
        kill -- -"$run" 2>/dev/null
        wait "$run" 2>/dev/null
    fi
    if ! prefix_empty; then
        WINEPREFIX="$run_prefix" HOME="$build/home" wineserver -k 2>/dev/null
        within 100 prefix_empty
    fi
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT

# One run at a time in the run's prefix: a browser of another run would be
# taken for this one's.
prefix_empty || fail "the run's prefix is in use: $(prefix_processes)"

# A display of its own: the browser's window and its focus stay away from the
# windows of tests running beside this one.
for n in $(seq 190 250); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    within 100 test -e "/tmp/.X11-unix/X$n"
    if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
        display=":$n"
        break
    fi
    xvfb=""
done
[ -n "$xvfb" ] || fail "no display could be started"

# In a session of its own, so that a failure can end the whole run. The first
# command, as the README gives it: only the display is the test's.
DISPLAY="$display" ZELT_BUILD="$build" setsid "$here/../../scripts/run" </dev/null >"$work/run.log" 2>&1 &
run=$!

# The closer goes into the prefix once the browser runs there: by then the run
# has made the prefix and started its server, which the closer then uses.
within 1500 browser_or_end && [ -n "$seen" ] || fail "the browser did not start: $(cat "$work/run.log") $(prefix_processes)"
WINEPREFIX="$run_prefix" HOME="$build/home" DISPLAY="$display" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine "$closer" 120 </dev/null >"$work/closer.out" 2>/dev/null
grep -qx "closed" <(tr -d '\r' <"$work/closer.out") ||
    fail "the window was not closed: $(cat "$work/closer.out") $(cat "$work/run.log")"
within 600 run_ended || fail "the browser did not end once its window was closed: $(prefix_processes)"
status=0
wait "$run" || status=$?
run=""
[ "$status" = 0 ] || fail "scripts/run ended with $status: $(cat "$work/run.log")"
# It built first, and found nothing to do: a complete build writes no file,
# not even one of the UI folder that tests beside this one may be reading.
grep -q "ninja: no work to do" "$work/run.log" ||
    fail "scripts/run did not build, or wrote into a build that was complete: $(cat "$work/run.log")"
within 100 prefix_empty || fail "scripts/run left processes of its prefix behind: $(prefix_processes)"

# Then the second command's part: a test program in the tests' prefix, whose
# server and display the run left alone.
if [ -n "$tests_display" ]; then export DISPLAY="$tests_display"; else unset DISPLAY; fi
"$build/wine-run" "$program" --gtest_brief=1 || fail "a test program failed after scripts/run"
echo "newcomer: scripts/run, its window closed, then a test program: passed"
