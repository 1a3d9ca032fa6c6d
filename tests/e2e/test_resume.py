"""Downloads that resume. On a link that cuts every answer after 4 MiB, the 25 MiB .NET package
and an 18 MiB application file each arrive in pieces, every piece asked for where the last one
stopped (Range, with If-Range): the run installs, nobody is asked anything but the certificate
notice, nothing waits out a pause, and the server sends almost nothing twice. A server that
ignores Range still installs the package, given enough attempts.

The rules behind it are unit-tested (BodyResume, ParallelDownloadsTest, PrerequisiteDownloadTest);
here they meet Wine's WinINet, the test server's ranges and the real program."""

import os
import random

from installer_runs import (CERTIFICATE_BOX, DEPLOYED, STARTED, SUCCEEDED, MessageBoxAnswerer, check_run_events,
                            engine_ran, prerequisite_checks, prerequisite_fetched)
from make_sample_publication import file_element
from packages import NET4, NET4_FILE, NET4_URL, check_ran_from_its_private_folder, package_file, pinned_sha256
from publication import (APP_MANIFEST, APP_MANIFEST_URL, DEPLOYMENT_MANIFEST, DOWNLOAD_HOST, EXPECTED_MIRROR,
                         PUBLICATION_PATH, README_FILE, VERSION_FOLDER, application_manifest_with, check_engine_record,
                         check_mirror, mirror_without, new_folders, published_url, with_matching_deployment_manifest)
from registry import NET_FRAMEWORK_SETUP
from scenario import DEPLOYMENT_MANIFEST_URL, Scenario
from testserver import Fault

CUT_BYTES = 4 * 1024 * 1024
BIG_FILE = "LanternRise.pak"  # listed in the application manifest, with its hash
BIG_FILE_SIZE = 18 * 1024 * 1024 + 12345
BIG_FILE_URL = published_url(VERSION_FOLDER + BIG_FILE + ".deploy")
INSTALLED = (STARTED + prerequisite_checks(missing=[NET4]) + prerequisite_fetched(NET4)
             + [("Prerequisite installation succeeded", NET4)] + DEPLOYED + engine_ran() + SUCCEEDED)
FAST_PACKAGE = {"FAKE_NET4_DURATION_MS": "1000"}


def publish_big_file(scenario: Scenario, folder: str) -> dict:
    """Serves, before the sample publication, an application manifest that lists a large file
    with its hash, the deployment manifest that names that manifest's hash, and the file;
    returns mirror path -> content of what the mirror holds besides the unchanged files."""
    content = random.Random(16).randbytes(BIG_FILE_SIZE)
    app_manifest = application_manifest_with(README_FILE, README_FILE + "\n" + file_element(BIG_FILE, content))
    served = with_matching_deployment_manifest({APP_MANIFEST_URL: app_manifest})
    files = {APP_MANIFEST: app_manifest, DEPLOYMENT_MANIFEST: served[DEPLOYMENT_MANIFEST_URL],
             VERSION_FOLDER + BIG_FILE + ".deploy": content}
    for relative, body in files.items():
        path = os.path.join(folder, DOWNLOAD_HOST, *PUBLICATION_PATH.strip("/").split("/"), *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(body)
    scenario.server.serve_first(folder)
    return {**files, VERSION_FOLDER + DEPLOYMENT_MANIFEST: served[DEPLOYMENT_MANIFEST_URL]}


def answered_in_pieces(scenario: Scenario, url: str, size: int) -> list:
    """The requests for url, checked to be one for the whole file and then one for each rest,
    each asking from where the bytes sent before it end, on the first answer's validator; almost
    nothing is sent twice."""
    assert scenario.server.wait_for_answers(timeout=10)
    requests = scenario.server.requests_for(url)
    assert len(requests) == -(-size // CUT_BYTES), [request.status for request in requests]
    assert (requests[0].status, requests[0].header("Range")) == (200, None)
    validators = {request.header("If-Range") for request in requests[1:]}
    assert len(validators) == 1 and None not in validators, validators
    sent = requests[0].body_bytes_sent
    for request in requests[1:]:
        assert (request.status, request.header("Range")) == (206, f"bytes={sent}-")
        sent += request.body_bytes_sent
    assert size <= sent <= size * 1.01, f"{sent} bytes sent for a file of {size}"
    return requests


def no_pause_between(requests) -> None:
    """Each piece is asked for within a second of the one before: no pause of the schedule."""
    gaps = [later.received_at - earlier.answered_at for earlier, later in zip(requests, requests[1:])]
    assert max(gaps) < 1.0, gaps


def test_a_link_that_cuts_every_4_mib_still_installs_the_package_and_a_large_file(scenario, tmp_path, record_property):
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    mirrored_besides = publish_big_file(scenario, str(tmp_path))
    scenario.server.cut_after = CUT_BYTES
    package_size = os.path.getsize(package_file(scenario.paths.packages_dir, NET4_URL))
    assert package_size >= 24 * 1024 * 1024
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)

    scenario.start_installer(FAST_PACKAGE)
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit(timeout=180) == 0

    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(), INSTALLED)
    for url, size in [(NET4_URL, package_size), (BIG_FILE_URL, BIG_FILE_SIZE)]:
        pieces = answered_in_pieces(scenario, url, size)
        no_pause_between(pieces)
        record_property(f"report:{url.rsplit('/', 1)[1]}", f"{len(pieces)} requests, "
                        f"{sum(piece.body_bytes_sent for piece in pieces)} bytes sent for {size}")
    [net4] = scenario.package_records("net4")
    check_ran_from_its_private_folder(net4, NET4_FILE, pinned_sha256(scenario.paths.package_pins, NET4_FILE))
    [mirror] = new_folders(temp_before, temp)
    check_mirror(os.path.join(temp, mirror), mirror_without(*mirrored_besides.keys() & EXPECTED_MIRROR.keys()),
                 served=mirrored_besides)
    check_engine_record(scenario.clickonce_record(), mirror, list(EXPECTED_MIRROR) + [VERSION_FOLDER + BIG_FILE + ".deploy"])


def test_a_server_that_ignores_range_still_installs_the_package_given_enough_attempts(scenario, record_property):
    """The first three answers are cut at 4 MiB, then the link holds; the server answers every
    request for the rest with the whole package (200). The first cut costs nothing (the package got
    further), the next two get it no further: two counted attempts with their pauses of 5 and 6 s,
    and the fourth answer is the whole package, which replaces what was held."""
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    scenario.server.ignore_ranges = True
    scenario.server.set_fault(NET4_URL, Fault(drop_after=CUT_BYTES, times=3))

    scenario.start_installer(FAST_PACKAGE)
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit(timeout=180) == 0

    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(), INSTALLED)
    requests = scenario.server.requests_for(NET4_URL)
    assert [(request.status, request.header("Range")) for request in requests] == (
        [(200, None)] + [(200, f"bytes={CUT_BYTES}-")] * 3)
    gaps = [later.received_at - earlier.answered_at for earlier, later in zip(requests, requests[1:])]
    record_property("report:gaps between attempts (s)", [round(gap, 1) for gap in gaps])
    assert gaps[0] < 1.0 and 4.5 < gaps[1] < 6.5 and 5.5 < gaps[2] < 7.5, gaps
    [net4] = scenario.package_records("net4")
    check_ran_from_its_private_folder(net4, NET4_FILE, pinned_sha256(scenario.paths.package_pins, NET4_FILE))
