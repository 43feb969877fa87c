#!/usr/bin/env bash
# The main job: set-up, cross build, then real requests through the stand-in
# host under Wine, showing what the library answered.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${QZ_BUILD_DIR:-$ROOT/build}"
"$ROOT/scripts/setup.sh"
mkdir -p "$BUILD"
echo "Building into $BUILD (compiler output in $BUILD/demo-build.log)"
if ! "$ROOT/scripts/build.sh" "$BUILD" >"$BUILD/demo-build.log" 2>&1; then
    tail -n 40 "$BUILD/demo-build.log"
    echo "The build failed; the whole output is in $BUILD/demo-build.log" >&2
    exit 1
fi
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

# Every request starts from no launcher registry values and no feature-flag
# library: the viewer switch and the legacy values absent, no library path.
for value in 'HKCU\SOFTWARE\Orvanta\Halvane\Panorel /v PanorelEnabled' \
             'HKCU\SOFTWARE\Orvanta\Halvane\Panorel /v EnableLegacyPanorel' \
             'HKLM\SOFTWARE\Orvanta\Halvane\Panorel /v WindowsAppSdkInstalled' \
             'HKLM\Software\Orvanta\Tessel\Modules\Flagwell.dll /v X64 /reg:32' \
             'HKCU\Software\Orvanta\Tessel\Modules\Flagwell.dll /v X64 /reg:32'; do
    # shellcheck disable=SC2086
    "$QZ_WINE64" reg delete $value /f </dev/null >/dev/null 2>&1 || true
done

host="$BUILD/bin/qzhost.exe"
n=0
# How long a started viewer gets to write its record; the refused launch's host
# waits as long for whatever its call started.
VIEWER_WAIT_S=60
# run TITLE EXPORT COMMAND-LINE EXPECTED WHY [pass|drop [HOST-OPTIONS]]: the
# command line travels in a file, so its quotes and line ends reach the host
# exactly as written; EXPECTED (TRUE or FALSE) is the answer the demo's own
# set-up implies, and WHY (what in that set-up makes it) follows the answer.
# Every answer the host printed is compared with EXPECTED: one that differs is
# marked under it and listed in `wrong`, as is a run that printed none, and
# the demo fails at the end. HOST-OPTIONS go to the host before the export.
# The legacy query and the launches decide which viewer to use, and each decision
# leaves the library as an event that the telemetry-service sink lets through
# in one second out of ten (it seeds the C runtime's generator with the
# second): with pass or drop the host calls the export inside the next second
# that lets the event through or drops it, and the demo shows what reached the
# stand-in analytics library (Tallyport.dll beside the host) with the key
# masked. A call that does not show what it is for (one that ran into
# another second) is made again in the next one; a run that still cannot
# show what becomes of the event, or whose host did not run its call, is
# listed in `unshown`, and the demo fails at the end. A run without pass or
# drop shows the host's output as it is.
wrong=()
unshown=()
run() {
    local title="$1" export="$2" cmdline="$3" expected="$4" why="$5" sampling="${6:-}" options="${7:-}"
    n=$((n + 1))
    printf '%s' "$cmdline" > "$DEMO/request$n.txt"
    echo "== $title"
    [ -z "$cmdline" ] || printf '%s\n' "$cmdline" | sed 's/\r$//; s/^/   | /'
    # shellcheck disable=SC2086
    {
        if [ -n "$sampling" ]; then
            "$QZ_WINE64" "$BUILD/bin/telemetry_demo.exe" --decision "$sampling" "$(win_path "$host")" $options \
                "$export" --from-file "$(win_path "$DEMO/request$n.txt")" </dev/null 2>&1 ||
                echo "$?" >"$DEMO/status$n"
        else
            "$QZ_WINE64" "$host" $options "$export" --from-file "$(win_path "$DEMO/request$n.txt")" </dev/null 2>&1 || true
        fi
    } | sed 's/\r$//; s/^/   /' | tee "$DEMO/output$n.txt" |
        awk -v why="$why" -v expected="$expected" -v answer="^   $export -> (TRUE|FALSE|MIXED)\$" '
            /^   processes the call started [0-9]+ [0-9]+$/ { next }
            { print }
            $0 ~ answer {
                if ($NF != expected) print "   wrong answer: expected " expected
                if (why != "") { print "   why: " why; why = "" }
            }'
    # Every attempt's answer counts: a retried call was a request all the same.
    local answers
    answers="$(sed -n "s/^   $export -> \(TRUE\|FALSE\|MIXED\)\$/\1/p" "$DEMO/output$n.txt" | paste -sd' ')"
    local answer differs="" shown="${answers// / then }"
    for answer in $answers; do [ "$answer" = "$expected" ] || differs=1; done
    if [ -z "$answers" ] || [ -n "$differs" ]; then
        wrong+=("$title: $export answered ${shown:-nothing}, expected $expected")
    fi
    # telemetry_demo.exe ends with the host's answer (0 or 1) once it showed
    # what the call was for; any other status is a decision event not shown.
    local status
    status="$(cat "$DEMO/status$n" 2>/dev/null || echo 0)"
    if [ -n "$sampling" ] && [ "$status" != 0 ] && [ "$status" != 1 ]; then
        unshown+=("$title: the decision event")
    fi
}

run "Check, inline launch file with the connection bar on" \
    QzLauncher_Check "/KUAContents:\"${LAUNCH_FILE_TEXT}\" /clsessionid:7" TRUE \
    "accepted: PanorelEnabled is not set, and the inline text's first application, Desk, has the line ConnectionBar=1"
run "Check, signed launch file on disk" \
    QzLauncher_Check "/signedkuafile:\"$(win_path "$DEMO/Desk.kua")\" /clsessionid:7" TRUE \
    "accepted: Desk.kua exists, and orvmui.dll reads ConnectionBar=1 from its [Desk] section"
run "Check, signed launch file with the connection bar off" \
    QzLauncher_Check "/signedkuafile:\"$(win_path "$DEMO/NoBar.kua")\"" FALSE \
    "refused: NoBar.kua's [Desk] section sets ConnectionBar=0"
run "Legacy-viewer query (no registry values, no feature-flag library)" \
    QzLauncher_IsLegacyPanorelEnabled "" FALSE \
    "current viewer: neither WindowsAppSdkInstalled nor EnableLegacyPanorel is set, and without Flagwell.dll the flag answers false" pass
run "Legacy-viewer query again, in a second whose draw drops the event" \
    QzLauncher_IsLegacyPanorelEnabled "" FALSE \
    "the same answer: what becomes of the event never changes the decision" drop

# A real launch: the stand-in viewers beside the host are signed by a test
# certificate of this build tree, whose root goes into the prefix for the run.
"$QZ_WINE64" "$BUILD/bin/qz_test_root.exe" install </dev/null >/dev/null 2>&1
trap '"$QZ_WINE64" "$BUILD/bin/qz_test_root.exe" remove </dev/null >/dev/null 2>&1; "$ROOT/scripts/wine-prefix.sh" "$BUILD" stop' EXIT

field() { sed -n "s/^$1=//p" "$2"; }
utf16() { local hex; hex="$(cat)"; printf '%b' "$(printf '%s' "$hex" | sed 's/../\\x&/g')" | iconv -f UTF-16LE -t UTF-8; }
show_viewer() {
    local record="$1"
    for _ in $(seq 1 $((VIEWER_WAIT_S * 10))); do [ -f "$record" ] && break; sleep 0.1; done
    if [ ! -f "$record" ]; then
        echo "   (the viewer left no record)"
        unshown+=("$2: the started viewer")
        return
    fi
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
# launch TITLE WHY COMMAND-LINE
launch() {
    local title="$1" reason="$2" cmdline="$3" record="$DEMO/viewer-$((n + 1)).txt"
    export QZ_VIEWER_RECORD="$(win_path "$record")"
    run "$title" QzLauncher_Launch "$cmdline" TRUE "$reason" pass
    unset QZ_VIEWER_RECORD
    show_viewer "$record" "$title"
}
launch "Launch, inline launch file" \
    "accepted: the bar is on, the current viewer is chosen, and Orvanta.Panorel.App.exe beside the host is signed as \"Orvanta Systems, Inc\" under the test root the demo installed" \
    "/KUAContents:\"${LAUNCH_FILE_TEXT}\" /extsessionid:0x2A /clsessionid:7 /storeurl:https://store.example.test"
launch "Launch, signed launch file" \
    "accepted: as above; the viewer gets the file's long path instead of shared memory" \
    "/signedkuafile:\"$(win_path "$DEMO/Desk.kua")\" /extsessionid:42 /resourceid:Desk"

# A host of its own whose viewer is signed by another publisher.
elsewhere="$DEMO/elsewhere"
mkdir -p "$elsewhere"
cp "$BUILD/bin/qzhost.exe" "$BUILD/bin/QZLauncher.dll" "$BUILD/bin/orvmui.dll" "$BUILD/bin/Tallyport.dll" "$elsewhere/"
cp "$BUILD/bin/signed_variants/other.exe" "$elsewhere/Orvanta.Panorel.App.exe"
host="$elsewhere/qzhost.exe"
record="$DEMO/viewer-refused.txt"
export QZ_VIEWER_RECORD="$(win_path "$record")"
# Its host runs the call inside a job and, after it, waits for whatever the call
# started to end, as long as a started viewer gets to write its record: a viewer
# started by mistake is counted and has left its record before the demo looks.
title="Launch beside a viewer from another publisher"
run "$title" \
    QzLauncher_Launch "/KUAContents:\"${LAUNCH_FILE_TEXT}\" /extsessionid:7" FALSE \
    "refused: the Orvanta.Panorel.App.exe beside this host is signed by \"Halcyon Widgets Ltd\", so the publisher check fails and nothing is started; the viewer had been chosen before that check, so its decision event was sent all the same" \
    pass "--await-started $((VIEWER_WAIT_S * 1000))"
unset QZ_VIEWER_RECORD
# One count line per attempt: processes started, and those still running.
counts="$(sed -n 's/^   processes the call started \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$DEMO/output$n.txt")"
started=0 running=0
while read -r s r; do started=$((started + s)); running=$((running + r)); done <<<"$counts"
if [ -z "$counts" ]; then
    echo "   (the host did not say what its call started)"
    unshown+=("$title: that nothing was started")
elif [ "$started" != 0 ] || [ -f "$record" ]; then
    echo "   yet the call started $started process(es), $running still running after ${VIEWER_WAIT_S} s"
    [ ! -f "$record" ] || show_viewer "$record" "$title"
    wrong+=("$title: the call started $started process(es), expected none")
else
    echo "   processes the call started: none, once the host had waited for any to end"
fi

# Telemetry delivery: one event through a context and the analytics-library
# sink, one through the telemetry-service sink, both to the stand-in analytics
# library; shows what the library received (the service key masked).
if ! "$QZ_WINE64" "$BUILD/bin/telemetry_demo.exe" </dev/null 2>&1 | sed 's/\r$//'; then
    unshown+=("Telemetry: both events at the stand-in analytics library")
fi

failed=0
if [ ${#wrong[@]} -gt 0 ]; then
    echo "== What differs from what the demo's set-up implies:" >&2
    printf '   %s\n' "${wrong[@]}" >&2
    failed=1
fi
if [ ${#unshown[@]} -gt 0 ]; then
    echo "== The demo could not show all it announced:" >&2
    printf '   %s\n' "${unshown[@]}" >&2
    failed=1
fi
exit "$failed"
