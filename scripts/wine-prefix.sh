#!/usr/bin/env bash
# wine-prefix.sh BUILD_DIR start|stop
# start: make sure the build tree's prefix exists, its server runs and Wine's
# desktop process (explorer.exe) is up, kept up by the tree's qzdesktop.exe
# until stop (it brings a new one up should it leave); returns once a program
# can see that process. The server, wineboot and qzdesktop.exe get no pipes of
# ours: a Wine service that inherits a caller's output pipe keeps that caller
# waiting forever.
# stop: ends the qzdesktop.exe that start began, and with it its tries, then
# the prefix's server.
set -euo pipefail
QZ_BUILD_DIR="$(cd "$1" && pwd)"
. "$(dirname "$0")/wine-env.sh"

KEEPER="$QZ_BUILD_DIR/bin/qzdesktop.exe"
KEEPER_PID="$QZ_BUILD_DIR/desktop.pid"
KEEPER_READY="$QZ_BUILD_DIR/desktop.ready"
KEEPER_LOG="$QZ_BUILD_DIR/desktop.log"
# Wine waits ten seconds for its desktop process; qzdesktop.exe tries again
# until this bound, which a busy machine can need several tries of.
DESKTOP_WAIT=120

# The pid of the qzdesktop.exe this prefix's start began, while it runs.
keeper_pid() {
    local pid
    pid="$(cat "$KEEPER_PID" 2>/dev/null)" || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
    # A pid since handed to another process, even another tree's keeper, is
    # not ours: ours names this tree's ready file.
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "qzdesktop.exe $(win_path "$KEEPER_READY")" || return 1
    echo "$pid"
}

start_desktop() {
    if [ ! -f "$KEEPER" ]; then
        echo "wine-prefix.sh: $KEEPER is missing; build the tree first (scripts/build.sh $QZ_BUILD_DIR)" >&2
        exit 1
    fi
    rm -f "$KEEPER_READY" "$KEEPER_PID"
    # A session of its own: a test's timeout that ends the test's process
    # group leaves it alone.
    setsid "$QZ_WINE64" "$KEEPER" "$(win_path "$KEEPER_READY")" "$DESKTOP_WAIT" </dev/null >"$KEEPER_LOG" 2>&1 9>&- &
    echo "$!" >"$KEEPER_PID"
    await_desktop "$!"
}

# Waits until the keeper's try has found explorer.exe running (the ready file
# is there), also while the keeper brings a new one up.
await_desktop() {
    local pid="$1" deadline=$((SECONDS + DESKTOP_WAIT))
    until [ -s "$KEEPER_READY" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "wine-prefix.sh: Wine's desktop process (explorer.exe) did not come up; qzdesktop.exe said:" >&2
            tail -n 5 "$KEEPER_LOG" >&2
            rm -f "$KEEPER_PID"
            exit 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "wine-prefix.sh: Wine's desktop process (explorer.exe) was not up after ${DESKTOP_WAIT} s; see $KEEPER_LOG" >&2
            stop_desktop
            exit 1
        fi
        sleep 0.1
    done
}

stop_desktop() {
    local pid
    if pid="$(keeper_pid)"; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 300); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -f "$KEEPER_PID" "$KEEPER_READY"
}

# The server's own calls, without the lock's descriptor (fd 9) or our pipes.
start_server() { "$QZ_WINESERVER" -p </dev/null >/dev/null 2>&1 9>&-; }
# Waits until it is gone, so that a start right after sees no dying server.
stop_server() {
    "$QZ_WINESERVER" -k </dev/null >/dev/null 2>&1 9>&- || true
    "$QZ_WINESERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
}

case "${2:-start}" in
start)
    mkdir -p "$WINEPREFIX"
    exec 9>"$QZ_BUILD_DIR/wineprefix.lock"
    flock 9
    rc=0
    start_server || rc=$?
    if [ ! -f "$WINEPREFIX/.qz-ready" ]; then
        # A hung boot must not hold the whole run: it gets ten minutes.
        timeout 600 "$QZ_WINE64" wineboot -i </dev/null >"$QZ_BUILD_DIR/wineboot.log" 2>&1 9>&-
        # The first boot leaves a second services.exe that holds the desktop
        # of our programs, so that a desktop process that left could never
        # be brought up again: the run gets a server booted as on any later
        # start.
        stop_server
        touch "$WINEPREFIX/.qz-ready"
        rc=0
        start_server || rc=$?
    fi
    if [ "$rc" = 0 ]; then
        # Fresh server: bring the prefix's services up without our pipes.
        timeout 600 "$QZ_WINE64" wineboot </dev/null >>"$QZ_BUILD_DIR/wineboot.log" 2>&1 9>&-
    fi
    if pid="$(keeper_pid)"; then
        await_desktop "$pid"
    else
        start_desktop
    fi
    ;;
stop)
    stop_desktop
    if [ -d "$WINEPREFIX" ]; then
        stop_server
    fi
    ;;
*) echo "usage: $0 BUILD_DIR start|stop" >&2; exit 2 ;;
esac
