#!/usr/bin/env bash
# check_debugger_finds_symbols.sh GDB DLL
# A debugger given the shipped DLL resolves an export to its source line
# through the symbol file the DLL names, and cannot once that file is gone.
set -euo pipefail
gdb=$1 dll=$2
if [ ! -x "$gdb" ]; then
    echo "FAIL: no gdb on this machine ($gdb); scripts/setup.sh installs it" >&2
    exit 1
fi
line_of() { "$gdb" -nx -batch -ex 'info line QzLauncher_Check' "$1" 2>&1; }
found=$(line_of "$dll")
if ! grep -qE '^Line [0-9]+ of ".*Exports\.cpp"' <<<"$found"; then
    echo "FAIL: $dll: no source line for QzLauncher_Check: $found" >&2
    exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$dll" "$scratch/"
alone=$(line_of "$scratch/$(basename "$dll")")
if grep -qE '^Line [0-9]+ of ' <<<"$alone"; then
    echo "FAIL: $dll: the line was found without the symbol file, so the DLL still carries it: $alone" >&2
    exit 1
fi
echo "ok: $(head -n 1 <<<"$found")"
