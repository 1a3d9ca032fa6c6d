#!/usr/bin/env bash
# Shows Fetchwright at work: builds the x64 installer and the fake prerequisite packages, then
# runs it once under Wine on a virtual display against the bundled demo server, with no network
# but loopback. The fresh prefix lacks the .NET Framework, so the whole installer runs: the
# prerequisite check, the .NET Framework package downloaded and installed, then the application.
# The installer reports to the maker's event service (fetchwright-events, built from service/,
# with an SQLite file under build/demo/). Answers the certificate box, prints the events the
# service stored and the exit code, saves a screenshot of the dialog (taken while the package
# installs) to build/demo/screenshot.png, prints the service's funnel and saves a screenshot of
# its report page, taken with headless Chromium, to build/demo/report.png.
# Installs what is missing (as root, Debian 12).
# CTest's e2e.demo (tests/e2e/test_demo.py) runs the same driver, tests/e2e/demo.py's run_demo.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"

ensure_packages
x64="$FETCHWRIGHT_BUILD_ROOT/x64"
build_service "$FETCHWRIGHT_BUILD_ROOT/service"
configure_and_build x86_64 "$x64" ON Fetchwright FakeClickOnce WindowText ActivateWindow

log "running the demo (loopback-only network)"
in_loopback_sandbox /usr/bin/python3 -B "$FETCHWRIGHT_ROOT/tests/e2e/demo.py" \
  --build-dir "$x64" --output "$FETCHWRIGHT_BUILD_ROOT/demo" "$@"
