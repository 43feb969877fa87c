#!/usr/bin/env bash
# The main job: set-up, cross build, then real requests through the stand-in
# host under Wine, showing what the library answered.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QZ_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$BUILD"
trap '"$ROOT/scripts/wine-prefix.sh" "$BUILD" stop' EXIT
"$ROOT/scripts/wine-prefix.sh" "$BUILD" start
QZ_BUILD_DIR="$BUILD"
. "$ROOT/scripts/wine-env.sh"

DEMO="$BUILD/demo"
rm -rf "$DEMO" && mkdir -p "$DEMO"
CRLF=$'\r\n'
LAUNCH_FILE_TEXT="[ApplicationServers]${CRLF}Desk=${CRLF}[Desk]${CRLF}Address=desk.example.test${CRLF}ConnectionBar=1${CRLF}"
printf '%s' "$LAUNCH_FILE_TEXT" > "$DEMO/Desk.kua"
printf '%s' "${LAUNCH_FILE_TEXT/ConnectionBar=1/ConnectionBar=0}" > "$DEMO/NoBar.kua"
win_path() { printf 'Z:%s' "${1//\//\\}"; }

host="$BUILD/bin/qzhost.exe"
n=0
# run TITLE EXPORT COMMAND-LINE: the command line travels in a file, so its
# quotes and line ends reach the host exactly as written.
run() {
    local title="$1" export="$2" cmdline="$3"
    n=$((n + 1))
    printf '%s' "$cmdline" > "$DEMO/request$n.txt"
    echo "== $title"
    [ -z "$cmdline" ] || printf '%s\n' "$cmdline" | sed 's/\r$//; s/^/   | /'
    "$QZ_WINE64" "$host" "$export" --from-file "$(win_path "$DEMO/request$n.txt")" </dev/null 2>&1 | sed 's/^/   /' || true
}

run "Check, inline launch file with the connection bar on" \
    QzLauncher_Check "/KUAContents:\"${LAUNCH_FILE_TEXT}\" /clsessionid:7"
run "Check, signed launch file on disk" \
    QzLauncher_Check "/signedkuafile:\"$(win_path "$DEMO/Desk.kua")\" /clsessionid:7"
run "Check, signed launch file with the connection bar off" \
    QzLauncher_Check "/signedkuafile:\"$(win_path "$DEMO/NoBar.kua")\""
run "Legacy-viewer query (no registry values, no feature-flag library)" \
    QzLauncher_IsLegacyPanorelEnabled ""

# A real launch: the stand-in viewers beside the host are signed by a test
# certificate of this build tree, whose root goes into the prefix for the run.
"$QZ_WINE64" "$BUILD/bin/qz_test_root.exe" install </dev/null >/dev/null 2>&1
trap '"$QZ_WINE64" "$BUILD/bin/qz_test_root.exe" remove </dev/null >/dev/null 2>&1; "$ROOT/scripts/wine-prefix.sh" "$BUILD" stop' EXIT

field() { sed -n "s/^$1=//p" "$2"; }
utf16() { local hex; hex="$(cat)"; printf '%b' "$(printf '%s' "$hex" | sed 's/../\\x&/g')" | iconv -f UTF-16LE -t UTF-8; }
show_viewer() {
    local record="$1"
    for _ in $(seq 1 200); do [ -f "$record" ] && break; sleep 0.1; done
    if [ ! -f "$record" ]; then echo "   (the viewer left no record)"; return; fi
    echo "   viewer started: $(field exe "$record")"
    echo "   its command line: $(field cmdline "$record" | utf16)"
    if [ "$(field usestdhandles "$record")" = 1 ]; then
        echo "   its standard input: $(field stdin "$record" | utf16)"
        echo "   text in the shared memory it inherited:"
        { field mapping "$record" | utf16 | tr -d '\000'; echo; } | sed 's/\r$//; s/^/   | /; /^   | $/d'
        echo "   access list of that memory: $(field dacl "$record")"
    else
        echo "   its standard input: not redirected (file mode)"
    fi
}
launch() {
    local title="$1" cmdline="$2" record="$DEMO/viewer-$((n + 1)).txt"
    export QZ_VIEWER_RECORD="$(win_path "$record")"
    run "$title" QzLauncher_Launch "$cmdline"
    unset QZ_VIEWER_RECORD
    show_viewer "$record"
}
launch "Launch, inline launch file" \
    "/KUAContents:\"${LAUNCH_FILE_TEXT}\" /extsessionid:0x2A /clsessionid:7 /storeurl:https://store.example.test"
launch "Launch, signed launch file" \
    "/signedkuafile:\"$(win_path "$DEMO/Desk.kua")\" /extsessionid:42 /resourceid:Desk"

# Telemetry delivery: one event through a context and the analytics-library
# sink, one through the telemetry-service sink, both to the stand-in analytics
# library; shows what the library received (the service key masked).
"$QZ_WINE64" "$BUILD/bin/telemetry_demo.exe" </dev/null 2>&1 | sed 's/\r$//' || true
