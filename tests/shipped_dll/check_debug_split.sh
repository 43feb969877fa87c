#!/usr/bin/env bash
# check_debug_split.sh OBJDUMP OBJCOPY DLL
# The DLL as it ships: no debug section and no symbol table inside it, its
# sections page-aligned in the file (so the loader maps them instead of
# copying), a .gnu_debuglink naming its symbol file, and that file beside it,
# holding the debug sections, with the checksum the link records (a debugger
# ignores a symbol file that does not match). Runs on the build machine; exit
# code 0 when all holds.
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

# Little-endian unsigned fields of the file: u16|u32 OFFSET.
field() { od --endian=little -An -t"u$2" -j "$3" -N "$2" "$1" | tr -d ' '; }
u16() { field "$1" 2 "$2"; }
u32() { field "$1" 4 "$2"; }

[ -f "$dll" ] || fail "no such file"
names=$(section_names "$dll")
size=$(stat -c %s "$dll")
header=$(u32 "$dll" 60)
[ -n "$header" ] && [ "$header" -gt 0 ] && [ $((header + 24)) -lt "$size" ] || fail "not a PE file"
[ "$(u32 "$dll" "$header")" = 17744 ] || fail "not a PE file" # "PE\0\0"
sections=$(u16 "$dll" $((header + 6)))
symbol_table=$(u32 "$dll" $((header + 12)))
symbols=$(u32 "$dll" $((header + 16)))
optional=$((header + 24))
[ "$symbols" = 0 ] || fail "carries a symbol table of $symbols symbols"
# With no symbols the table is only the string table that long section names
# (.gnu_debuglink) need: its length, then those names, and nothing after it.
if [ "$symbol_table" != 0 ]; then
    [ "$symbol_table" -lt "$size" ] || fail "its symbol table pointer lies past the file's end"
    [ "$(u32 "$dll" "$symbol_table")" = $((size - symbol_table)) ] ||
        fail "carries more than a string table after its sections"
    strings=$(tail -c +$((symbol_table + 5)) "$dll" | tr '\0' '\n')
    while IFS= read -r string; do
        [ -z "$string" ] && continue
        grep -qxF -- "$string" <<<"$names" ||
            fail "its string table holds a name that is no section's: $string"
    done <<<"$strings"
fi
alignment=$(u32 "$dll" $((optional + 36)))
[ "$alignment" = 4096 ] || fail "sections aligned to $alignment bytes in the file, not to pages (4096)"
table=$((optional + $(u16 "$dll" $((header + 20)))))
for ((i = 0; i < sections; i++)); do
    raw_size=$(u32 "$dll" $((table + 40 * i + 16)))
    raw_at=$(u32 "$dll" $((table + 40 * i + 20)))
    if [ "$raw_size" != 0 ] && [ $((raw_at % 4096)) != 0 ]; then
        fail "section $((i + 1)) starts at $raw_at in the file, not at a page boundary"
    fi
done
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
echo "ok: $dll ships without debug sections or symbols, page-aligned; its symbols are in $name beside it"
