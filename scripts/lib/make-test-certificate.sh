#!/usr/bin/env bash
# make-test-certificate.sh DIR: a throwaway code-signing certificate for test builds, made with
# openssl: DIR/test-ca.pem (a self-signed CA, trusted nowhere), DIR/test-signing.pem (a
# code-signing certificate it issued) and DIR/test-signing.key (its key, unencrypted). The CA's
# key is thrown away, so nothing else can ever be issued under that CA.
set -euo pipefail
dir=$1
mkdir -p "$dir"
work=$(mktemp -d "$dir/.making.XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout "$work/ca.key" -out "$work/test-ca.pem" \
  -subj "/O=Kelvara/CN=Fetchwright throwaway test CA (trusted nowhere)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/test-signing.key" -out "$work/signing.csr" \
  -subj "/O=Kelvara/CN=Fetchwright throwaway test signing" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >"$work/leaf.ext"
openssl x509 -req -sha256 -days 3650 -in "$work/signing.csr" -CA "$work/test-ca.pem" -CAkey "$work/ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -extfile "$work/leaf.ext" -out "$work/test-signing.pem" 2>/dev/null

mv -f "$work/test-ca.pem" "$work/test-signing.pem" "$work/test-signing.key" "$dir/"
