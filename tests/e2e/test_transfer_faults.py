"""Faults of a transfer that the installer gets over by itself: the whole installation completes,
nobody is asked anything but the certificate notice, and the mirror holds the publication byte
for byte. A file that arrives changed is caught by its manifest's hash and fetched again."""

import collections
import os
from typing import Dict

import pytest

from installer_runs import CERTIFICATE_BOX, SUCCESS_EVENTS, MessageBoxAnswerer, check_run_events
from publication import (APP_MANIFEST_URL, EXPECTED_DOWNLOADS, VERSION_FOLDER, check_engine_record, check_mirror,
                         new_folders, published_url)
from scenario import DEPLOYMENT_MANIFEST_URL, Scenario
from testserver import Fault, url_key

BIGGEST_FILE_URL = published_url(VERSION_FOLDER + "LanternRise.exe.deploy")  # 6144 bytes
SILENCE_LIMIT_SECONDS = 60
FIRST_PAUSE_SECONDS = 5


def install_despite(scenario: Scenario, faults: Dict[str, Fault], timeout: float = 120) -> collections.Counter:
    """Runs a whole installation with these faults and checks it; returns how often each URL
    (by url_key) was requested."""
    for url, fault in faults.items():
        scenario.server.set_fault(url, fault)
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit(timeout=timeout) == 0

    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    [mirror] = new_folders(temp_before, temp)
    check_mirror(os.path.join(temp, mirror))
    check_engine_record(scenario.clickonce_record(), mirror)
    return collections.Counter(url_key(request.url) for request in scenario.server.requests if not request.is_event)


def requested_once_each() -> collections.Counter:
    return collections.Counter(url_key(f"http://download.kelvara.example{path}") for path, _ in EXPECTED_DOWNLOADS)


def test_server_that_says_nothing_fails_the_attempt_after_60_s_and_the_next_one_installs(scenario, record_property):
    """The deployment manifest's first request is accepted and never answered: the attempt fails
    after the silence limit, the schedule pauses 5 s and the next attempt succeeds (a little over
    a minute in all). The silence in the middle of a body is unit-tested
    (HttpDownloadTest.AStalledTransferFailsTheAttemptAfterItsSilenceLimit)."""
    requested = install_despite(scenario, {DEPLOYMENT_MANIFEST_URL: Fault(hang=True, times=1)}, timeout=150)

    assert requested == requested_once_each() + collections.Counter([url_key(DEPLOYMENT_MANIFEST_URL)])
    first, second = [request.received_at for request in scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)]
    record_property("report:first to second attempt (s)", round(second - first, 1))
    record_property("report:run (s)", round(scenario.installer.duration, 1))
    expected = SILENCE_LIMIT_SECONDS + FIRST_PAUSE_SECONDS
    assert expected - 1 <= second - first <= expected + 5


@pytest.mark.parametrize("faults, repeated", [
    # Continued from byte 1000 (test_resume.py follows this over a large file and package).
    pytest.param({BIGGEST_FILE_URL: Fault(drop_after=1000, times=1)}, [BIGGEST_FILE_URL],
                 id="connection closed mid-body"),
    # One byte changed on the way; the manifests' hashes catch it.
    pytest.param({BIGGEST_FILE_URL: Fault(corrupt=True, times=1)}, [BIGGEST_FILE_URL], id="file corrupted once"),
    pytest.param({APP_MANIFEST_URL: Fault(corrupt=True, times=1)}, [APP_MANIFEST_URL],
                 id="application manifest corrupted once"),
    pytest.param({APP_MANIFEST_URL: Fault(status=500, body=b"<html><body>Internal Server Error</body></html>",
                                          times=1)}, [APP_MANIFEST_URL], id="500 once"),
    # Read to the end of the connection: a manifest (into memory) and a file (onto disk).
    pytest.param({DEPLOYMENT_MANIFEST_URL: Fault(no_content_length=True),
                  BIGGEST_FILE_URL: Fault(no_content_length=True)}, [], id="no Content-Length"),
])
def test_transfer_fault_is_got_over_without_asking(scenario, faults, repeated):
    requested = install_despite(scenario, faults)

    assert requested == requested_once_each() + collections.Counter(url_key(url) for url in repeated)
    for url in repeated:
        first, second = scenario.server.requests_for(url)
        assert (first.header("Range"), second.header("Range")) == (None, "bytes=1000-" if
                                                                   faults[url].drop_after else None)
