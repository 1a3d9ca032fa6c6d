"""A successful deployment of the sample publication: events, the certificate box, the mirror
folder the ClickOnce engine gets, the requests to the download server, the engine's exit code
and the dialog while the application downloads."""

import os

from installer_runs import (CERTIFICATE_NOTICE, DEPLOYED, FAILED, STARTED, SUCCESS_EVENTS, MessageBoxAnswerer,
                            check_run_events, engine_ran, prerequisite_checks)
from publication import (DEMO_CERTIFICATE, DOWNLOAD_HOST, PUBLICATION_PATH, VERSION_FOLDER, check_downloads,
                         check_engine_record, check_mirror, new_folders, read)
from registry import root_certificate_key
from scenario import INSTALLER_TITLE, is_installer_dialog
from testserver import Fault


def check_certificate_box(boxes):
    assert [(box.title, box.message_text) for box in boxes] == [(INSTALLER_TITLE, CERTIFICATE_NOTICE)]
    assert [button.text for button in boxes[0].controls_of("Button")] == ["OK"]


def test_full_deployment_then_a_second_run_in_the_same_prefix(scenario):
    temp = scenario.temp_folder()
    before = os.listdir(temp)

    scenario.start_installer()
    first = MessageBoxAnswerer(scenario)
    assert first.until_exit() == 0
    check_certificate_box(first.boxes)
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    check_downloads(scenario.server.requests)
    [first_mirror] = new_folders(before, temp)
    check_mirror(os.path.join(temp, first_mirror))
    check_engine_record(scenario.clickonce_record(), first_mirror)
    assert scenario.prefix.key_exists(root_certificate_key(read(DEMO_CERTIFICATE)))

    # The certificate is in the store now: no box, and the run reports success all the same.
    requests_before = len(scenario.server.requests)
    os.remove(scenario.clickonce_record_path)
    scenario.start_installer()
    second = MessageBoxAnswerer(scenario)
    assert second.until_exit() == 0
    assert second.boxes == []
    second_requests = scenario.server.requests[requests_before:]
    check_run_events([request for request in second_requests if request.is_event], SUCCESS_EVENTS)
    check_downloads(second_requests)
    mirrors = new_folders(before, temp)
    assert len(mirrors) == 2 and first_mirror in mirrors, mirrors
    [second_mirror] = [name for name in mirrors if name != first_mirror]
    check_mirror(os.path.join(temp, second_mirror))
    check_engine_record(scenario.clickonce_record(), second_mirror)


def test_engine_exit_code_other_than_0_fails_the_installation_without_a_box(scenario):
    scenario.start_installer({"FAKE_CLICKONCE_EXIT_CODE": "7"})
    answerer = MessageBoxAnswerer(scenario)

    assert answerer.until_exit() == 1
    check_certificate_box(answerer.boxes)
    check_run_events(scenario.server.event_requests(),
                     STARTED + prerequisite_checks() + DEPLOYED + engine_ran("Status: error code: 7") + FAILED)
    assert scenario.clickonce_record() is not None


def test_dialog_shows_the_download_bars_while_an_application_file_downloads(scenario):
    slow_file = PUBLICATION_PATH + VERSION_FOLDER + "Lantern.Core.dll.deploy"
    scenario.server.set_fault("http://" + DOWNLOAD_HOST + slow_file, Fault(delay=8))
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    answerer.until(lambda: any(request.path == slow_file for request in scenario.server.requests), timeout=90,
                   what="the request for Lantern.Core.dll.deploy")

    [dialog] = [window for window in scenario.desktop.windows() if is_installer_dialog(window)]
    scenario.screenshot("dialog-downloading")
    labels = {control.text: control for control in dialog.controls_of("Static")}
    # The prerequisites were all found: the check done, the other two pairs shown full.
    shown = ("Checking prerequisites (3 of 3)...", "Downloading prerequisites...", "Installing prerequisites...",
             "Downloading Lantern Rise")
    for text in shown:
        assert text in labels, f"no label {text!r}: {list(labels)}"
        assert labels[text].visible and dialog.bar_below(labels[text]).visible, f"{text!r} or its bar is hidden"
    positions = {text: dialog.bar_below(labels[text]).position for text in shown}
    assert positions["Checking prerequisites (3 of 3)..."] == 100
    assert positions["Downloading prerequisites..."] == positions["Installing prerequisites..."] == 100
    # The two manifests count from the start; one file is still to come.
    assert 0 < positions["Downloading Lantern Rise"] < 100, positions
    assert dialog.button("Cancel") is not None and dialog.button("Cancel").visible

    assert answerer.until_exit() == 0
    check_certificate_box(answerer.boxes)
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
