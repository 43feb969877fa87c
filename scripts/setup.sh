#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine; safe to rerun.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

PKGS=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
      nlohmann-json3-dev osslsigncode openssl xz-utils util-linux ca-certificates)

missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    # A freshly booted machine may still hold the dpkg lock for its own updates.
    aptwait=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
    $SUDO apt-get "${aptwait[@]}" update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${aptwait[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# tinyxml2 is cross-built from Debian's source package. The source is fetched
# with a private apt list, so the machine's own apt sources stay as they are.
DEPS="$ROOT/.deps"
if [ ! -f "$DEPS/tinyxml2/tinyxml2.cpp" ]; then
    work="$DEPS/apt"
    mkdir -p "$work/lists/partial" "$work/etc" "$work/cache" "$work/dl"
    cat > "$work/etc/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    aptopts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/etc"
             -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
             -o APT::Sandbox::User=root -o Acquire::Retries=3)
    apt-get "${aptopts[@]}" update >/dev/null
    (cd "$work/dl" && apt-get "${aptopts[@]}" source --download-only tinyxml2 >/dev/null)
    rm -rf "$DEPS/tinyxml2" && mkdir -p "$DEPS/tinyxml2"
    tar -xf "$(ls "$work"/dl/tinyxml2_*.orig.tar.* | head -n 1)" -C "$DEPS/tinyxml2" --strip-components=1
    rm -rf "$work"
    echo "setup: tinyxml2 source unpacked in $DEPS/tinyxml2"
fi
