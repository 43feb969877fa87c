#!/usr/bin/env bash
# check_debug_split.sh OBJDUMP OBJCOPY DLL
# The DLL as it ships: no debug section inside it, a .gnu_debuglink naming its
# symbol file, and that file beside it, holding the debug sections, with the
# checksum the link records (a debugger ignores a symbol file that does not
# match). Runs on the build machine; exit code 0 when all holds.
set -euo pipefail
objdump=$1 objcopy=$2 dll=$3
fail() { echo "FAIL: $dll: $*" >&2; exit 1; }

# Section names, one a line; a long name the tool cannot resolve shows as
# "/<offset>" and cannot be told from a debug section.
section_names() {
    local table
    table=$("$objdump" -h "$1") || fail "$objdump cannot read $1"
    awk '$1 ~ /^[0-9]+$/ { print $2 }' <<<"$table"
}

# CRC-32 of a file, as .gnu_debuglink records it (the gzip trailer holds the same).
crc32() {
    gzip -c <"$1" | tail -c 8 | od --endian=little -An -tu4 -N4 | tr -d ' '
}

[ -f "$dll" ] || fail "no such file"
names=$(section_names "$dll")
if grep -q '^/' <<<"$names"; then
    fail "section names the tool cannot read: $(grep '^/' <<<"$names" | tr '\n' ' ')"
fi
if grep -q '^\.debug_' <<<"$names"; then
    fail "carries debug sections: $(grep '^\.debug_' <<<"$names" | tr '\n' ' ')"
fi
grep -qx '\.gnu_debuglink' <<<"$names" || fail "no .gnu_debuglink section"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$objcopy" --dump-section .gnu_debuglink="$scratch/link" "$dll" "$scratch/copy" ||
    fail "cannot read its .gnu_debuglink"
# The link: the file name, NUL, padding to four bytes, the CRC-32 (little-endian).
name=$(head -c "$(($(stat -c %s "$scratch/link") - 4))" "$scratch/link" | tr -d '\0')
recorded=$(tail -c 4 "$scratch/link" | od --endian=little -An -tu4 | tr -d ' ')
[ -n "$name" ] || fail ".gnu_debuglink names no file"

symbols="$(dirname "$dll")/$name"
[ -f "$symbols" ] || fail "its symbol file $name is not beside it"
[ "$(crc32 "$symbols")" = "$recorded" ] || fail "$name does not match the checksum its .gnu_debuglink records"
grep -qx '\.debug_info' <<<"$(section_names "$symbols")" || fail "$name holds no .debug_info"
echo "ok: $dll ships without debug sections; its symbols are in $name beside it"
