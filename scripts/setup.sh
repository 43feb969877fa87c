#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine; safe to rerun.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

PKGS=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
      nlohmann-json3-dev osslsigncode openssl xz-utils util-linux ca-certificates gdb)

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
# with a private apt list, so the machine's own apt sources stay as they are;
# that list names the machine's own mirror, suite and keyring, so a machine
# behind a mirror fetches from its mirror.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"

# One deb-src entry made from the machine's first enabled "deb" entry that
# carries the main component and the wanted suite (with none wanted: the
# entry's first suite that is not an -updates or -security one), in either
# source format.
machine_source_entry() {
    local want="$1" f entry
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        entry="$(awk -v want="$want" '
            function pick(list,    n, s, k) {
                n = split(list, s, " ")
                for (k = 1; k <= n; k++) if ((want != "" && s[k] == want) || (want == "" && s[k] !~ /-/)) return s[k]
                return ""
            }
            function flush(    suite) {
                suite = pick(suites)
                if (types ~ /(^| )deb( |$)/ && suite != "" &&
                    (" " comps " ") ~ / main / && tolower(enabled) != "no" && uris != "") {
                    split(uris, u, " ")
                    print "Types: deb-src"; print "URIs: " u[1]; print "Suites: " suite
                    print "Components: main"
                    if (signed != "") print "Signed-By: " signed
                    found = 1; exit
                }
                types = uris = suites = comps = signed = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { next }  # continuation lines (an inline key): not used
            {
                key = tolower($1); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                if (key == "types:") types = value
                else if (key == "uris:") uris = value
                else if (key == "suites:") suites = value
                else if (key == "components:") comps = value
                else if (key == "signed-by:") signed = value
                else if (key == "enabled:") enabled = value
            }
            END { if (!found) flush() }
        ' "$f")"
        if [ -n "$entry" ]; then
            printf '%s\n' "$entry"
            return 0
        fi
    done
    # One-line format: deb [options] URI suite component...
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v want="$want" '
        $1 != "deb" { next }
        {
            opts = ""; i = 2
            if ($2 ~ /^\[/) { while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ } }
            uri = $i; suite = $(i + 1); main = 0
            for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
            if (!main || (want != "" && suite != want) || (want == "" && suite ~ /-/)) next
            signed = ""
            if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
            print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite; print "Components: main"
            if (signed != "") print "Signed-By: " signed
            exit
        }'
}

DEPS="$ROOT/.deps"
if [ ! -f "$DEPS/tinyxml2/tinyxml2.cpp" ]; then
    work="$DEPS/apt"
    mkdir -p "$work/lists/partial" "$work/etc" "$work/cache" "$work/dl"
    entry=""
    [ -z "$codename" ] || entry="$(machine_source_entry "$codename")"
    [ -n "$entry" ] || entry="$(machine_source_entry "")"
    if [ -z "$entry" ]; then
        echo "setup: no enabled deb entry with main in the machine's apt sources to fetch tinyxml2's source from" >&2
        exit 1
    fi
    printf '%s\n' "$entry" > "$work/etc/src.sources"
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
