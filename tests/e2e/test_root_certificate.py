"""Only the pinned root certificate is ever added: anything else the server answers with is
reported as a failed certificate installation, asks the user nothing, and the installation
goes on; and a stranger's certificate that carries the maker's serial number does not pass for
the maker's. (Adding the pinned one is checked by test_deployment's full run.)"""

import os
import subprocess

import pytest

from installer_runs import CERTIFICATE_BOX, SUCCESS_EVENTS, MessageBoxAnswerer, check_run_events
from publication import DEMO_CERTIFICATE
from registry import ROOT_CERTIFICATES, reg_file, root_certificate_key, trusted_root
from scenario import CERTIFICATE_URL
from testserver import Fault

FAILED_CERTIFICATE_EVENTS = [("Certificate installation failed", "") if event == ("Certificate installation succeeded", "")
                             else event for event in SUCCESS_EVENTS]


def impostor_certificate(folder, subject: str = "/O=Kelvara Demo/CN=Kelvara Demo Root CA", serial: str = "") -> bytes:
    """A valid self-signed root in DER (by default with the demo's subject, and the serial number
    given as 0x... when one is); its key is thrown away."""
    key, certificate = os.path.join(folder, "impostor.key"), os.path.join(folder, "impostor.cer")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-days", "30",
                    "-subj", subject, "-outform", "DER", "-out", certificate]
                   + (["-set_serial", serial] if serial else []),
                   check=True, capture_output=True, timeout=60)
    os.remove(key)
    with open(certificate, "rb") as stream:
        return stream.read()


@pytest.mark.parametrize("answer", ["another certificate", "404 page"])
def test_certificate_other_than_the_pinned_one_is_not_installed_and_installation_goes_on(scenario, tmp_path, answer):
    if answer == "another certificate":
        served = impostor_certificate(str(tmp_path))
        scenario.server.set_fault(CERTIFICATE_URL, Fault(status=200, body=served,
                                                         content_type="application/x-x509-ca-cert"))
    else:
        served = b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>"
        scenario.server.set_fault(CERTIFICATE_URL, Fault(status=404, body=served))
    with open(DEMO_CERTIFICATE, "rb") as stream:
        demo = stream.read()
    roots_before = scenario.prefix.subkeys(ROOT_CERTIFICATES)

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit() == 0

    assert answerer.boxes == []
    check_run_events(scenario.server.event_requests(), FAILED_CERTIFICATE_EVENTS)
    assert not scenario.prefix.key_exists(root_certificate_key(served))
    assert not scenario.prefix.key_exists(root_certificate_key(demo))
    assert scenario.prefix.subkeys(ROOT_CERTIFICATES) == roots_before


def test_a_strangers_certificate_with_the_makers_serial_number_does_not_stop_the_makers(scenario, tmp_path):
    demo_serial = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", DEMO_CERTIFICATE, "-noout", "-serial"],
                                 check=True, capture_output=True, text=True, timeout=60).stdout.strip()
    serial = "0x" + demo_serial.split("=", 1)[1]
    stranger = impostor_certificate(str(tmp_path), subject="/O=Someone Else/CN=Someone Else Root", serial=serial)
    scenario.prefix.import_registry(reg_file(trusted_root(stranger)), name="stranger-root.reg")
    assert scenario.prefix.key_exists(root_certificate_key(stranger))
    with open(DEMO_CERTIFICATE, "rb") as stream:
        demo = stream.read()

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit() == 0

    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    assert scenario.prefix.key_exists(root_certificate_key(demo)), "the maker's certificate was not added"
    assert scenario.prefix.key_exists(root_certificate_key(stranger))
