#!/usr/bin/env bash
# The main job: set-up, cross build, then real requests through the stand-in
# host under Wine, showing what the library answered.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QZ_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$BUILD"
"$ROOT/scripts/wine-prefix.sh" "$BUILD" start
trap '"$ROOT/scripts/wine-prefix.sh" "$BUILD" stop' EXIT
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
    printf '%s\n' "$cmdline" | sed 's/\r$//; s/^/   | /'
    "$QZ_WINE64" "$host" "$export" --from-file "$(win_path "$DEMO/request$n.txt")" </dev/null 2>&1 | sed 's/^/   /' || true
}

run "Check, inline launch file with the connection bar on" \
    QzLauncher_Check "/KUAContents:\"${LAUNCH_FILE_TEXT}\" /clsessionid:7"
run "Check, signed launch file on disk" \
    QzLauncher_Check "/signedkuafile:\"$(win_path "$DEMO/Desk.kua")\" /clsessionid:7"
run "Check, signed launch file with the connection bar off" \
    QzLauncher_Check "/signedkuafile:\"$(win_path "$DEMO/NoBar.kua")\""
