#!/usr/bin/env bash
# wine-prefix.sh BUILD_DIR start|stop
# start: make sure the build tree's prefix exists and its server runs. The server
# and wineboot get no pipes of ours: a Wine service that inherits a caller's
# output pipe keeps that caller waiting forever.
set -euo pipefail
QZ_BUILD_DIR="$(cd "$1" && pwd)"
. "$(dirname "$0")/wine-env.sh"
case "${2:-start}" in
start)
    mkdir -p "$WINEPREFIX"
    exec 9>"$QZ_BUILD_DIR/wineprefix.lock"
    flock 9
    rc=0
    "$QZ_WINESERVER" -p </dev/null >/dev/null 2>&1 9>&- || rc=$?
    if [ ! -f "$WINEPREFIX/.qz-ready" ]; then
        # A hung boot must not hold the whole run: it gets ten minutes.
        timeout 600 "$QZ_WINE64" wineboot -i </dev/null >"$QZ_BUILD_DIR/wineboot.log" 2>&1 9>&-
        touch "$WINEPREFIX/.qz-ready"
    elif [ "$rc" = 0 ]; then
        # Fresh server: bring the prefix's services up without our pipes.
        timeout 600 "$QZ_WINE64" wineboot </dev/null >>"$QZ_BUILD_DIR/wineboot.log" 2>&1 9>&-
    fi
    ;;
stop)
    if [ -d "$WINEPREFIX" ]; then
        "$QZ_WINESERVER" -k </dev/null >/dev/null 2>&1 || true
        # Wait until it is gone, so that a start right after sees no dying server.
        "$QZ_WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    fi
    ;;
*) echo "usage: $0 BUILD_DIR start|stop" >&2; exit 2 ;;
esac
