#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (SHA-256), through osslsigncode (Debian
# package osslsigncode). The build runs it on Fetchwright.exe after the link; a maker can run it
# by hand as well. No key belongs in the repository: pass files from outside it.
#
#   scripts/sign.sh --certificate CHAIN --key KEY [--password-file FILE] [--timestamp URL] EXE
#   scripts/sign.sh --pkcs12 FILE.pfx [--password-file FILE] [--timestamp URL] EXE
#
#   --certificate    the code-signing certificate and its chain (PEM or DER; SPC accepted)
#   --key            its private key (PEM or DER)
#   --pkcs12         certificate chain and key in one PKCS#12 file, instead of the two above
#   --password-file  file whose first line is the key's passphrase (never on the command line)
#   --timestamp      RFC 3161 time-stamping server: the signature then stays valid after the
#                    certificate expires
#   --remove-on-failure  delete EXE when signing fails (the build uses it, so that a failed
#                    signing leaves no unsigned installer that looks up to date)
set -euo pipefail

usage() { sed -n '6,7p' "$0" | sed 's/^# *//' >&2; exit 2; }
die() { printf 'sign.sh: %s\n' "$*" >&2; exit 1; }

certificate="" key="" pkcs12="" password_file="" timestamp="" remove_on_failure=0 exe=""
while [ $# -gt 0 ]; do
  case $1 in
    --certificate) certificate=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --remove-on-failure) remove_on_failure=1; shift ;;
    -*) usage ;;
    *) [ -z "$exe" ] || usage; exe=$1; shift ;;
  esac
done
[ -n "$exe" ] || usage

fail() {
  [ "$remove_on_failure" -eq 0 ] || rm -f "$exe"
  die "$@"
}

command -v osslsigncode >/dev/null || fail "osslsigncode is missing (Debian package osslsigncode)"
[ -f "$exe" ] || die "no such file: $exe"
credentials=()
if [ -n "$pkcs12" ]; then
  [ -z "$certificate$key" ] || usage
  [ -r "$pkcs12" ] || fail "cannot read the PKCS#12 file $pkcs12"
  credentials=(-pkcs12 "$pkcs12")
else
  [ -n "$certificate" ] && [ -n "$key" ] || usage
  [ -r "$certificate" ] || fail "cannot read the certificate $certificate"
  [ -r "$key" ] || fail "cannot read the key $key"
  credentials=(-certs "$certificate" -key "$key")
fi
if [ -n "$password_file" ]; then
  [ -r "$password_file" ] || fail "cannot read the password file $password_file"
  credentials+=(-readpass "$password_file")
fi
options=(-h sha256 -n "Lantern Rise Installer")
[ -z "$timestamp" ] || options+=(-ts "$timestamp")

# Signed into a new file beside EXE (osslsigncode never overwrites), which then replaces it.
work=$(mktemp -d "$(dirname "$exe")/.signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! osslsigncode sign "${credentials[@]}" "${options[@]}" -in "$exe" -out "$work/signed" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  fail "signing $exe failed"
fi
chmod --reference="$exe" "$work/signed"
mv -f "$work/signed" "$exe"
echo "signed $exe${timestamp:+ (time-stamped by $timestamp)}"
