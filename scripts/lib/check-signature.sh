#!/usr/bin/env bash
# check-signature.sh EXE CA: fails unless EXE carries an Authenticode signature (SHA-256) that
# osslsigncode verifies against the certificate authority CA (PEM).
set -euo pipefail
exe=$1 ca=$2
if ! report=$(osslsigncode verify -CAfile "$ca" -in "$exe" 2>&1); then
  printf '%s\n' "$report" >&2
  echo "error: the signature of $exe does not verify against $ca" >&2
  exit 1
fi
grep -Eq 'Message digest algorithm *: SHA256' <<<"$report" || { echo "error: $exe is not signed with SHA-256" >&2; exit 1; }
echo "==> $(basename "$exe"): Authenticode signature (SHA-256) verified against $(basename "$ca")"
