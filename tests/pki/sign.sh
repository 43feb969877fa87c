#!/usr/bin/env bash
# sign.sh PKIDIR CERTNAME IN OUT: Authenticode-sign IN with PKIDIR/CERTNAME.{pem,key} into OUT.
set -euo pipefail
osslsigncode="${OSSLSIGNCODE:-osslsigncode}"
mkdir -p "$(dirname "$4")"
rm -f "$4"
"$osslsigncode" sign -certs "$1/$2.pem" -key "$1/$2.key" -h sha256 -n "QZ stand-in viewer" \
    -in "$3" -out "$4" >/dev/null
