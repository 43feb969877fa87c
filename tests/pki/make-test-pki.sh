#!/usr/bin/env bash
# make-test-pki.sh OUTDIR
# Test certificates for Authenticode signatures, made fresh for each build tree:
#   ca          root that tests install into the Wine prefix's machine Root store
#   ca2         a second root that is never installed
#   maker       "Orvanta Systems, Inc" under ca (signs the stand-in viewers)
#   maker-dot   "Orvanta Systems, Inc." under ca
#   maker-case  "ORVANTA SYSTEMS, INC" under ca
#   other       "Halcyon Widgets Ltd" under ca
#   untrusted   "Orvanta Systems, Inc" under ca2 (with ca2 in its certificate file)
#   orphan      "Orvanta Systems, Inc" under ca2 (without it)
# Keys stay in OUTDIR (the build tree); nothing here is ever committed.
set -euo pipefail
out="$1"
openssl="${OPENSSL:-openssl}"
mkdir -p "$out"
cd "$out"

root() { # name subject
    "$openssl" req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
        -keyout "$1.key" -out "$1.pem" -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash" 2>/dev/null
    "$openssl" x509 -in "$1.pem" -outform DER -out "$1.der"
}

cat > leaf.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT

leaf() { # name issuer subject
    "$openssl" req -new -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" -subj "$3" 2>/dev/null
    "$openssl" x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -sha256 -days 3650 \
        -set_serial "0x$("$openssl" rand -hex 8)" -extfile leaf.ext -out "$1.pem" 2>/dev/null
    rm -f "$1.csr"
}

root ca "/CN=QZ Test Root CA/O=QZ Test"
root ca2 "/CN=QZ Untrusted Root CA/O=QZ Test"
leaf maker ca "/CN=Orvanta Systems, Inc/O=Orvanta Systems, Inc"
leaf maker-dot ca "/CN=Orvanta Systems, Inc./O=Orvanta Systems, Inc."
leaf maker-case ca "/CN=ORVANTA SYSTEMS, INC/O=ORVANTA SYSTEMS, INC"
leaf other ca "/CN=Halcyon Widgets Ltd/O=Halcyon Widgets Ltd"
leaf untrusted ca2 "/CN=Orvanta Systems, Inc/O=Orvanta Systems, Inc"
# The foreign root travels inside that signature, so the chain is complete but
# ends in a root the machine does not trust.
cat ca2.pem >> untrusted.pem
# And one whose issuer is nowhere to be found: an incomplete chain.
leaf orphan ca2 "/CN=Orvanta Systems, Inc/O=Orvanta Systems, Inc"
touch pki.stamp
