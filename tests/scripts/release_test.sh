#!/usr/bin/env bash
# scripts/release makes a release only from a shipping configuration: the
# WebView2 SDK and a pdfium given to the build. Each refused folder is left
# as it was, with nothing built. Run on the build host by CTest.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case name | the build folder's CMakeCache.txt (\n between lines; "-" for none) | what the refusal names
cases=(
    "not configured|-|is not configured"
    "no SDK|ZELT_PDFIUM_DLL:FILEPATH=/p/pdfium.dll|ZELT_WEBVIEW2_SDK is not set"
    "an empty SDK|ZELT_WEBVIEW2_SDK:PATH=\nZELT_PDFIUM_DLL:FILEPATH=/p/pdfium.dll|ZELT_WEBVIEW2_SDK is not set"
    "no pdfium|ZELT_WEBVIEW2_SDK:PATH=/sdk|ZELT_PDFIUM_DLL is not set"
    "an empty pdfium|ZELT_WEBVIEW2_SDK:PATH=/sdk\nZELT_PDFIUM_DLL:FILEPATH=|ZELT_PDFIUM_DLL is not set"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name cache names <<<"$c"
    build="$work/build"
    rm -rf "$build" && mkdir -p "$build"
    [ "$cache" = "-" ] || printf '%b\n' "$cache" >"$build/CMakeCache.txt"
    before=$(cd "$build" && find . | sort)
    "$here/../../scripts/release" "$build" >"$work/out" 2>&1
    status=$?
    [ "$status" = 2 ] || fail "$name: exit status $status, not the refusal's 2: $(cat "$work/out")"
    grep -qF -- "$names" "$work/out" || fail "$name: the refusal does not say \"$names\": $(cat "$work/out")"
    after=$(cd "$build" && find . | sort)
    [ "$before" = "$after" ] || fail "$name: the build folder was changed"
done

[ "$failures" = 0 ] && echo "release refusals: all passed"
exit $((failures > 0))
