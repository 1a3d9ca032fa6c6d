#!/usr/bin/env bash
# Builds both targets and the event service, and runs every test: unit tests under Wine, the
# end-to-end scenarios and the event service's tests.
# Works from a fresh clone as root on Debian 12; installs what is missing. Exits with CTest's
# status, and CTest's closing summary is the last thing it prints. Arguments go to CTest
# (scripts/test.sh -R "^e2e" runs the end-to-end tests only).
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

ensure_packages

x64="$FETCHWRIGHT_BUILD_ROOT/x64"
x86="$FETCHWRIGHT_BUILD_ROOT/x86"
# First: the x64 build's CTest takes in the service's tests from here (tests/CMakeLists.txt).
build_service "$FETCHWRIGHT_BUILD_ROOT/service"
configure_and_build x86_64 "$x64" ON
configure_and_build i686 "$x86" OFF Fetchwright

# Both installers as users download them: imports, size, and the signature made with the
# build's throwaway certificate (cmake/Signing.cmake).
check_installer() {
  local arch=$1 exe=$2/Fetchwright.exe
  bash "$FETCHWRIGHT_ROOT/scripts/lib/check-imports.sh" "$arch" "$exe"
  bash "$FETCHWRIGHT_ROOT/scripts/lib/check-size.sh" "$exe"
  bash "$FETCHWRIGHT_ROOT/scripts/lib/check-signature.sh" "$exe" "$2/test-signing/test-ca.pem"
}
check_installer x86_64 "$x64"
check_installer i686 "$x86"

log "running the tests (loopback-only network)"
in_loopback_sandbox bash "$FETCHWRIGHT_ROOT/scripts/lib/ctest-in-sandbox.sh" "$x64" "$@"
