#!/usr/bin/env bash
# check_debug_split_refuses.sh CHECK OBJDUMP OBJCOPY DLL
# The shape check refuses every way the DLL can ship wrong: each case makes
# a variant of the built DLL and its symbol file in a folder of its own, and
# the check must fail with that case's reason; the unchanged copy must pass.
set -euo pipefail
check=$1 objdump=$2 objcopy=$3 dll=$4
base=$(basename "$dll")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

as_shipped() { :; }
debug_section_inside() {
    head -c 64 /dev/zero >extra
    "$objcopy" --add-section .debug_info=extra --set-section-flags .debug_info=readonly,debug "$base"
}
symbol_table_inside() { "$objcopy" --add-symbol qz_kept=.text:0,global "$base"; }
sections_not_page_aligned() { "$objcopy" --file-alignment 0x200 "$base"; }
no_debuglink() { "$objcopy" --remove-section .gnu_debuglink "$base"; }
symbol_file_missing() { rm "$base.debug"; }
symbol_file_from_another_build() { printf '\0' >>"$base.debug"; }
symbol_file_without_debug_info() {
    "$objcopy" --remove-section .gnu_debuglink "$base" "$base.debug"
    "$objcopy" --remove-section .gnu_debuglink --add-gnu-debuglink="$base.debug" "$base"
}

# case | what the check must say (empty: it must pass)
cases=(
    "as_shipped|"
    "debug_section_inside|carries debug sections: .debug_info"
    "symbol_table_inside|carries a symbol table of 1 symbols"
    "sections_not_page_aligned|not to pages"
    "no_debuglink|no .gnu_debuglink section"
    "symbol_file_missing|its symbol file $base.debug is not beside it"
    "symbol_file_from_another_build|does not match the checksum"
    "symbol_file_without_debug_info|holds no .debug_info"
)
failures=0
for entry in "${cases[@]}"; do
    name=${entry%%|*} expected=${entry#*|}
    dir="$scratch/$name"
    mkdir "$dir"
    cp "$dll" "$dll.debug" "$dir/"
    if ! (cd "$dir" && "$name"); then
        echo "FAIL: $name: the variant could not be made"
        failures=$((failures + 1))
        continue
    fi
    rc=0
    output=$(bash "$check" "$objdump" "$objcopy" "$dir/$base" 2>&1) || rc=$?
    if [ -z "$expected" ]; then
        [ "$rc" -eq 0 ] && result=ok || result="refused: $output"
    elif [ "$rc" -eq 0 ]; then
        result="passed, expected: $expected"
    elif grep -qF -- "$expected" <<<"$output"; then
        result=ok
    else
        result="refused for another reason: $output (expected: $expected)"
    fi
    [ "$result" = ok ] || failures=$((failures + 1))
    if [ "$result" = ok ]; then echo "ok: $name"; else echo "FAIL: $name: $result"; fi
done
exit $((failures > 0))
