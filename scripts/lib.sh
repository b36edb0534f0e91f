# Shared by scripts/build, scripts/test and scripts/run. Sourced, not run.
ZELT_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELT_BUILD="${ZELT_BUILD:-$ZELT_SRC/build}"

zelt_build() {
    "$ZELT_SRC/scripts/setup"
    if [ ! -f "$ZELT_BUILD/build.ninja" ]; then
        cmake -S "$ZELT_SRC" -B "$ZELT_BUILD" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$ZELT_SRC/cmake/mingw-w64-x86_64.cmake"
    fi
    cmake --build "$ZELT_BUILD" -- -j"${ZELT_JOBS:-$(nproc)}"
}

# The Wine session: a private prefix and HOME in the build folder, a virtual X
# display when none is set, and one persistent wineserver so that every
# program start costs a fraction of a second. zelt_wine_stop undoes exactly
# what zelt_wine_start started.
_zelt_started_xvfb=""
_zelt_started_server=""

# A message of the set-up, on the error output and, where that is not the
# same file, on the standard output too: a log that keeps only one of them
# still says why the set-up stopped.
_zelt_say() {
    echo "$*" >&2
    [ /dev/stdout -ef /dev/stderr ] || echo "$*"
}

# _zelt_wine_step WHAT COMMAND...: one Wine command of the set-up, its output
# kept aside. A command that fails is tried twice more, a second apart (a
# server still starting the prefix's services can refuse a first call); a
# third failure is reported with what the command printed.
_zelt_wine_step() {
    local what=$1 log try
    shift
    log=$(mktemp "${TMPDIR:-/tmp}/zelt-setup.XXXXXX")
    for try in 1 2 3; do
        if HOME="$ZELT_WINE_HOME" "$@" </dev/null >"$log" 2>&1; then
            rm -f "$log"
            return 0
        fi
        [ "$try" = 3 ] || sleep 1
    done
    _zelt_say "wine set-up: $what failed three times; it printed:"
    _zelt_say "$(cat "$log")"
    rm -f "$log"
    return 1
}

# The prefix of scripts/run, apart from the tests' "wine": a name of its own,
# since the build folder holds other files beside the prefixes (the emulator
# script "wine-run" among them).
ZELT_RUN_PREFIX=wine-app

# zelt_wine_start [prefix folder name]: the tests' prefix "wine" unless named.
zelt_wine_start() {
    export WINEPREFIX="$ZELT_BUILD/${1:-wine}"
    export ZELT_WINE_HOME="$ZELT_BUILD/home"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$ZELT_WINE_HOME"

    if [ -z "${DISPLAY:-}" ]; then
        local n=90
        while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
        Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
        _zelt_started_xvfb=$!
        export DISPLAY=":$n"
        local i
        for i in $(seq 1 100); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
    fi

    _zelt_prefix_make || return 1

    # Where Wine keeps a server's socket differs between its builds, so a
    # running server of this prefix is recognised by the start being refused,
    # never by a path: it is used as it is, and left running at the end.
    if HOME="$ZELT_WINE_HOME" wineserver -p 2>/dev/null; then
        _zelt_started_server=1
    fi
    # The first Wine program starts the prefix's services (winedevice,
    # explorer...), which live on with the server and keep whatever output
    # they inherited open. Start them here, detached from any pipe, so that a
    # test runner reading a test's output is never held by them.
    HOME="$ZELT_WINE_HOME" wine cmd /c exit </dev/null >/dev/null 2>&1 || true
    _zelt_prefix_install
}

# Makes the prefix unless it is ready. A prefix that a set-up began and did
# not finish is made afresh; anything else at that path (a file, a folder this
# set-up did not make) is refused, never removed: a build folder holds the
# emulator script and the build's own files beside the prefixes.
_zelt_prefix_make() {
    [ -f "$WINEPREFIX/.zelt-ready" ] && return 0
    if [ -e "$WINEPREFIX" ] || [ -L "$WINEPREFIX" ]; then
        if [ ! -d "$WINEPREFIX" ] || [ -L "$WINEPREFIX" ] ||
            { [ ! -f "$WINEPREFIX/.zelt-prefix" ] && [ -n "$(ls -A "$WINEPREFIX")" ]; }; then
            _zelt_say "wine prefix: $WINEPREFIX is not a prefix this set-up made; not removing it"
            return 1
        fi
        rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    touch "$WINEPREFIX/.zelt-prefix"
    _zelt_wine_step "making the prefix (wineboot -i)" wineboot -i || return 1
    HOME="$ZELT_WINE_HOME" wineserver -w
    touch "$WINEPREFIX/.zelt-ready"
}

# System pieces of Windows that Wine lacks, placed into the prefix on every
# start (a new or an older prefix alike): the build's system32 folder (the
# SQLite library, the location class) into the prefix's system folder, and
# the location class's activation entry; and, once per prefix, the
# debugger's crash dialog switched off.
_zelt_prefix_install() {
    local sys="$WINEPREFIX/drive_c/windows/system32" f
    for f in "$ZELT_BUILD"/system32/*.dll; do
        [ -f "$f" ] || continue
        cmp -s "$f" "$sys/$(basename "$f")" || cp "$f" "$sys/" ||
            { _zelt_say "wine set-up: could not place $(basename "$f") in $sys"; return 1; }
    done
    # A program that crashes prints its backtrace and ends, instead of waiting
    # on the debugger's dialog (on a virtual display until a time-out kills it).
    if [ ! -f "$WINEPREFIX/.zelt-no-crash-dialog" ]; then
        _zelt_wine_step "switching the crash dialog off" \
            wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
            touch "$WINEPREFIX/.zelt-no-crash-dialog"
    fi
    if [ -f "$ZELT_BUILD/system32/geolocator.dll" ]; then
        local key='HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId\Windows.Devices.Geolocation.Geolocator'
        _zelt_wine_step "registering the location class" \
            wine reg add "$key" /v DllPath /t REG_SZ /d 'C:\windows\system32\geolocator.dll' /f || return 1
        _zelt_wine_step "registering the location class" \
            wine reg add "$key" /v ActivationType /t REG_DWORD /d 0 /f || return 1
    fi
}

zelt_wine_stop() {
    if [ -n "$_zelt_started_server" ]; then
        HOME="$ZELT_WINE_HOME" wineserver -k 2>/dev/null || true
        _zelt_started_server=""
    fi
    if [ -n "$_zelt_started_xvfb" ]; then
        kill "$_zelt_started_xvfb" 2>/dev/null || true
        wait "$_zelt_started_xvfb" 2>/dev/null || true
        _zelt_started_xvfb=""
    fi
}
