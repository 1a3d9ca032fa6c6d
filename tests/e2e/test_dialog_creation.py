"""A dialog that cannot be created is tried once more: after one failed creation the run is a
whole installation; after two, the installer ends at once with exit code 1, "Installer started"
and "Installer exited" and nothing between, and nothing on the screen.

Run with FetchwrightDialogFaults (tools/DialogCreationFaults.cpp), the installer whose first
FETCHWRIGHT_TEST_DIALOG_FAILURES dialog creations fail."""

import os
import time

from installer_runs import CERTIFICATE_BOX, SUCCESS_EVENTS, MessageBoxAnswerer, check_run_events
from publication import check_engine_record, check_mirror, new_folders
from scenario import InstallerProcess, Scenario, is_installer_dialog


def start_with_failed_creations(scenario: Scenario, failures: int) -> InstallerProcess:
    return scenario.start_installer({"FETCHWRIGHT_TEST_DIALOG_FAILURES": str(failures)},
                                    exe=scenario.paths.dialog_faults_exe)


def test_dialog_that_could_not_be_created_once_is_made_again_and_installs(scenario):
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)
    start_with_failed_creations(scenario, 1)
    answerer = MessageBoxAnswerer(scenario)

    answerer.until(lambda: any(is_installer_dialog(window) for window in scenario.desktop.windows()),
                   timeout=90, what="the installer dialog on the screen")
    assert answerer.until_exit() == 0

    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    [mirror] = new_folders(temp_before, temp)
    check_mirror(os.path.join(temp, mirror))
    check_engine_record(scenario.clickonce_record(), mirror)


def test_dialog_that_cannot_be_created_twice_ends_the_run_with_nothing_between_start_and_exit(scenario):
    installer = start_with_failed_creations(scenario, 2)
    on_screen = []
    deadline = time.monotonic() + 60
    while installer.running and time.monotonic() < deadline:
        on_screen += [window.title for window in scenario.desktop.windows()]

    assert installer.wait(timeout=10) == 1
    assert on_screen == []
    check_run_events(scenario.server.event_requests(), [("Installer started", ""), ("Installer exited", "")])
    assert [request.url for request in scenario.server.requests if not request.is_event] == []
