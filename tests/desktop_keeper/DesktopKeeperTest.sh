#!/usr/bin/env bash
# The prefix's start keeps Wine's desktop process (explorer.exe) up through
# qzdesktop.exe, checked in a prefix of this test's own:
#  - a desktop process slower than Wine's ten-second wait still comes up, and
#    start returns once it runs;
#  - one that leaves is brought up again by the same keeper;
#  - ending the keeper, as stop does, ends its try too.
# The slow desktop process is made by the prefix's graphics driver list, whose
# first entry is wineqzheld.drv (built beside the programs): explorer.exe loads
# it before it makes the desktop window, and the first load that sees
# QZ_HELD_DESKTOP holds it for longer than Wine waits.
#   DesktopKeeperTest.sh SOURCE_DIR BIN_DIR WORK_DIR
set -euo pipefail
SOURCE="$1"
WORK="$3"
mkdir -p "$WORK"
ln -sfn "$2" "$WORK/bin"
QZ_BUILD_DIR="$(cd "$WORK" && pwd)"
. "$SOURCE/scripts/wine-env.sh"
PREFIX="$SOURCE/scripts/wine-prefix.sh"
DRIVERS='HKCU\Software\Wine\Drivers'
HELD_DRIVER="$WINEPREFIX/drive_c/windows/system32/wineqzheld.drv"
# The prefix's own calls, without our pipes (a service that inherits one keeps
# its caller waiting).
wine_quietly() { "$QZ_WINE64" "$@" </dev/null >/dev/null 2>&1; }
cleanup() {
    rm -f "$HELD_DRIVER"
    wine_quietly reg delete "$DRIVERS" /v Graphics /f || true
    "$PREFIX" "$QZ_BUILD_DIR" stop
}
trap cleanup EXIT

passed=0
failed=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
    fi
}

# The Linux pids of this prefix's processes whose command line names $1.
prefix_pids() {
    local pid
    for pid in $(pgrep -f -- "$1"); do
        # Not a pipe: grep -q leaves at the first match, and under pipefail
        # the writer's broken pipe would count as no match.
        grep -qxF "WINEPREFIX=$WINEPREFIX" < <(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ") && echo "$pid"
    done
    return 0
}
none_of() { [ -z "$(prefix_pids "$1")" ]; }
# await SECONDS COMMAND...: until the command succeeds, false after SECONDS.
await() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
ready_pid() { cat "$QZ_BUILD_DIR/desktop.ready" 2>/dev/null; }
explorer_other_than() { [ -n "$(ready_pid)" ] && [ "$(ready_pid)" != "$1" ] && ! none_of explorer.exe; }

# The prefix (made on the first run) with its services up and no desktop
# process: the next one to come is the one qzdesktop.exe's first try asks for.
"$PREFIX" "$QZ_BUILD_DIR" start
"$PREFIX" "$QZ_BUILD_DIR" stop
"$QZ_WINESERVER" -p </dev/null >/dev/null 2>&1
timeout 600 "$QZ_WINE64" wineboot </dev/null >/dev/null 2>&1
await 60 none_of explorer.exe
cp "$QZ_BUILD_DIR/bin/wineqzheld.drv" "$HELD_DRIVER"
# Then x11, the driver the prefix tries when none is set.
wine_quietly reg add "$DRIVERS" /v Graphics /d qzheld,x11 /f

# A desktop process that takes 15 s to come up: the first explorer.exe start
# asks for is held by the driver. Start must still succeed, after the first
# try gave up on it.
paused="$QZ_BUILD_DIR/paused"
rm -f "$paused"
started=0
QZ_HELD_DESKTOP="$(win_path "$paused")" "$PREFIX" "$QZ_BUILD_DIR" start || started=$?
check "start succeeds though the desktop process is slower than Wine's wait" [ "$started" = 0 ]
check "the slow desktop process was held back" [ -s "$paused" ]
check "a try found no desktop process before one came up" \
    grep -q "no explorer.exe made the desktop window" "$QZ_BUILD_DIR/desktop.log"
check "explorer.exe runs once start returns" [ -n "$(prefix_pids explorer.exe)" ]

# The desktop process ends: the keeper that start began brings a new one up.
keeper="$(cat "$QZ_BUILD_DIR/desktop.pid" 2>/dev/null || echo none)"
first="$(ready_pid)"
kill -KILL $(prefix_pids explorer.exe) 2>/dev/null || true
check "a desktop process that left is brought up again" await 120 explorer_other_than "$first"
check "by the same keeper" kill -0 "$keeper"
check "and a start then succeeds" "$PREFIX" "$QZ_BUILD_DIR" start

# Ending the keeper, as stop does, ends its try, which holds the desktop.
check "the keeper's try runs" [ -n "$(prefix_pids qzdesktopuser.exe)" ]
kill "$keeper" 2>/dev/null || true
check "ending the keeper ends its try" await 30 none_of qzdesktopuser.exe

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
