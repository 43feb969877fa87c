# Sourced: Wine settings for a prefix kept inside the build tree.
# Needs QZ_BUILD_DIR (absolute).
: "${QZ_BUILD_DIR:?}"
export WINEPREFIX="$QZ_BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
QZ_WINE64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
QZ_WINESERVER="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
[ -x "$QZ_WINE64" ] || QZ_WINE64=/usr/lib/wine/wine64
[ -x "$QZ_WINESERVER" ] || QZ_WINESERVER=/usr/lib/wine/wineserver
# Every Windows program of ours starts through wine64 with a fixed address
# layout (see wine64-fixed-layout), where the machine lets a process ask for
# one (a container's system-call filter may not).
QZ_WINE64_BINARY="$QZ_WINE64"
if setarch "$(uname -m)" -R true </dev/null >/dev/null 2>&1; then
    QZ_WINE64="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine64-fixed-layout"
fi
export QZ_WINE64 QZ_WINE64_BINARY QZ_WINESERVER
# A Unix path as a Windows program of the prefix names it (Wine's Z: drive).
win_path() { printf 'Z:%s' "${1//\//\\}"; }
