#!/usr/bin/env bash
# make-signed-variants.sh PKIDIR SIGNSCRIPT UNSIGNED.exe OUTDIR
# The publisher check's material: one program signed in every way that matters.
set -euo pipefail
pki="$1"; sign="$2"; in="$3"; out="$4"
mkdir -p "$out"
for cert in maker maker-dot maker-case other untrusted orphan; do
    "$sign" "$pki" "$cert" "$in" "$out/$cert.exe"
done
cp "$in" "$out/unsigned.exe"
# One byte of the DOS stub changed after signing: covered by the signed digest.
cp "$out/maker.exe" "$out/tampered.exe"
printf 'X' | dd of="$out/tampered.exe" bs=1 seek=96 conv=notrunc status=none
cmp -s "$out/maker.exe" "$out/tampered.exe" && { echo "tampering changed nothing" >&2; exit 1; }
touch "$out/variants.stamp"
