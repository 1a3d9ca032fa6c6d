"""HTTPS: a whole run from servers on https, redirects between http and https, and the secure
connections the installer refuses, each named in the failure box.

The test server speaks TLS through the proxy (CONNECT) with certificates of the test CA, which
every test prefix trusts; the installer built for https servers is the FetchwrightHttps target."""

import os

import pytest

from installer_runs import (EVENTS_BEFORE_DEPLOYMENT, FAILED, MANIFEST_DOWNLOAD_FAILED, RETRY_BOX, STARTED,
                            SUCCESS_EVENTS, MessageBoxAnswerer, answer_as_a_person, check_run_events, failure_box)
from publication import (DEPLOYMENT_MANIFEST, EXPECTED_MIRROR, changed, check_engine_record, check_mirror,
                         new_folders, published_file, read)
from scenario import DEPLOYMENT_MANIFEST_URL
from testserver import Fault

HTTPS_DEPLOYMENT_MANIFEST_URL = DEPLOYMENT_MANIFEST_URL.replace("http://", "https://")
DOWNLOAD_HOST = "download.kelvara.example"


def test_a_whole_run_over_https_with_the_publication_on_https(scenario):
    # The publication as its maker would publish it on an https server: its provider is https.
    https_manifest = changed(DEPLOYMENT_MANIFEST, f'codebase="{DEPLOYMENT_MANIFEST_URL}"',
                             f'codebase="{HTTPS_DEPLOYMENT_MANIFEST_URL}"')
    scenario.server.set_fault(HTTPS_DEPLOYMENT_MANIFEST_URL, Fault(status=200, body=https_manifest,
                                                                   content_type="application/x-ms-application"))
    temp = scenario.temp_folder()
    before = os.listdir(temp)

    scenario.start_installer(exe=scenario.paths.https_exe)
    assert MessageBoxAnswerer(scenario).until_exit() == 0

    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    requests = [request for request in scenario.server.requests if request.method != "CONNECT"]
    assert requests and all(request.scheme == "https" for request in requests), \
        [request.url for request in requests if request.scheme != "https"]
    [mirror] = new_folders(before, temp)
    mirror_folder = os.path.join(temp, mirror)
    manifest_copies = [path for path in EXPECTED_MIRROR if path.endswith(DEPLOYMENT_MANIFEST)]
    check_mirror(mirror_folder, {path: published for path, published in EXPECTED_MIRROR.items()
                                 if path not in manifest_copies},
                 served={path: https_manifest for path in manifest_copies})
    check_engine_record(scenario.clickonce_record(), mirror)


def test_a_redirect_of_the_deployment_manifest_from_http_to_https_installs(scenario):
    scenario.server.set_fault(DEPLOYMENT_MANIFEST_URL, Fault(status=301, location=HTTPS_DEPLOYMENT_MANIFEST_URL))
    temp = scenario.temp_folder()
    before = os.listdir(temp)

    scenario.start_installer()
    assert MessageBoxAnswerer(scenario).until_exit() == 0

    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    assert [(request.status, request.scheme) for request in scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)
            + scenario.server.requests_for(HTTPS_DEPLOYMENT_MANIFEST_URL)] == [(301, "http"), (200, "https")]
    [mirror] = new_folders(before, temp)
    check_mirror(os.path.join(temp, mirror))
    assert read(os.path.join(temp, mirror, DEPLOYMENT_MANIFEST)) == read(published_file(DEPLOYMENT_MANIFEST))


SECURE_CONNECTION_FAILED = "The secure connection to download.kelvara.example failed: "
CERTIFICATE_FAILED = [("Certificate installation failed", "") if event == ("Certificate installation succeeded", "")
                      else event for event in STARTED]


@pytest.mark.parametrize("certificate, redirect, reason, started", [
    pytest.param("untrusted", None,
                 SECURE_CONNECTION_FAILED + "the server's certificate is not issued by an authority this computer "
                                            "trusts.", CERTIFICATE_FAILED, id="untrusted certificate"),
    pytest.param("wrong-name", None,
                 SECURE_CONNECTION_FAILED + "the server's certificate is for another name than the server's.",
                 CERTIFICATE_FAILED, id="certificate for another name"),
    pytest.param("expired", None,
                 SECURE_CONNECTION_FAILED + "the server's certificate has expired or is not valid yet.",
                 CERTIFICATE_FAILED, id="expired certificate"),
    pytest.param("trusted", DEPLOYMENT_MANIFEST_URL,
                 f"The secure download of {HTTPS_DEPLOYMENT_MANIFEST_URL} was redirected to {DEPLOYMENT_MANIFEST_URL}, "
                 "an address that is not secure. The installer does not follow a redirect from https to http.",
                 STARTED, id="redirect from https to http"),
])
def test_a_secure_download_refused_is_retried_then_fails_naming_why(scenario, certificate, redirect, reason, started):
    scenario.server.set_certificate(DOWNLOAD_HOST, certificate)
    if redirect:
        scenario.server.set_fault(HTTPS_DEPLOYMENT_MANIFEST_URL, Fault(status=302, location=redirect))

    scenario.start_installer(exe=scenario.paths.https_exe)
    answerer = MessageBoxAnswerer(scenario, answer_as_a_person)
    assert answerer.until_exit(timeout=180) == 1

    message = f"{MANIFEST_DOWNLOAD_FAILED} {reason}"
    assert answerer.seen[-2:] == [RETRY_BOX, failure_box(message)]
    check_run_events(scenario.server.event_requests(),
                     started + EVENTS_BEFORE_DEPLOYMENT[len(STARTED):] + [("Exception", message)] + FAILED)
    # Five attempts, none of them taken further than the refusal: nothing over the open network.
    assert scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL) == []
    answered = scenario.server.requests_for(HTTPS_DEPLOYMENT_MANIFEST_URL)
    assert len(answered) == (5 if redirect else 0), [request.status for request in answered]
