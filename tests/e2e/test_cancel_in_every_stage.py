"""Cancel pressed in every stage of a run: the process ends within 2 s of the press with exit
code 1; the events end "User clicked Cancel", "Installation failed", "Installer exited", with
nothing of the worker after the first of them; and nothing is started or written after the
press: no request reaches the servers, no package or engine starts, the temporary folder (the
mirror and a downloaded package) stays as it was, and a certificate whose notice was up is not
added.

A body that goes on arriving after the press is test_cancel.py's; here the download under way
stalls half-way, so that what is on disk at the press is fixed."""

import os
import re
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional

import pytest

from desktop import Window
from folder_state import changed_paths, folder_state
from installer_runs import (CANCELLED, CERTIFICATE_NOTICE, DEPLOYED, EVENTS_BEFORE_DEPLOYMENT, RETRY_QUESTION, STARTED,
                            MessageBoxAnswerer, check_run_events, prerequisite_checks, prerequisite_fetched,
                            press_cancel)
from packages import NET4, PACKAGE_RECORDS
from publication import DEMO_CERTIFICATE, VERSION_FOLDER, new_folders, published_url, read
from registry import NET_FRAMEWORK_SETUP, root_certificate_key
from scenario import CERTIFICATE_URL, DEPLOYMENT_MANIFEST_URL, Scenario, is_installer_dialog
from testserver import Fault

PRESS_TO_EXIT_SECONDS = 2
STALLED_FILE = VERSION_FOLDER + "LanternRise.exe.deploy"
# Served larger than the publication's, so that part of it is written before the rest stalls
# whatever the size of the installer's reads.
STALLED_BODY = bytes(200 * 1024)
STALLED_AFTER = 100 * 1024
PACKAGE_MILLISECONDS = 20000


# --- reaching a stage: each returns once the run is in it ---------------------------------------

def dialog(scenario: Scenario, poll: float = 0.3) -> Window:
    return scenario.desktop.wait_for_window(is_installer_dialog, timeout=90, what="installer dialog", poll=poll)


def message_box_with(scenario: Scenario, text: str, timeout: float = 90) -> Window:
    return scenario.desktop.wait_for_window(lambda window: window.is_message_box and window.message_text == text,
                                            timeout=timeout, what=f"box {text[:40]!r}...")


def answering_boxes_until(condition: Callable[[Scenario], bool]) -> Callable[[Scenario], None]:
    def reach(scenario: Scenario) -> None:
        MessageBoxAnswerer(scenario).until(lambda: condition(scenario), timeout=90, what="the stage")
    return reach


def dialog_seen(scenario: Scenario) -> Window:
    """The check takes a moment and nothing outside can hold it: the press comes as soon as the
    dialog is seen, and the events tell where it landed."""
    return dialog(scenario, poll=0.05)


def certificate_notice_up(scenario: Scenario) -> None:
    message_box_with(scenario, CERTIFICATE_NOTICE)


def stalled_file_partly_written(scenario: Scenario) -> None:
    """Part of the file is on disk and has not grown for a second: the rest does not come."""
    temp = scenario.temp_folder()
    sizes = []

    def size() -> Optional[int]:
        paths = [os.path.join(temp, mirror, *STALLED_FILE.split("/")) for mirror in os.listdir(temp)]
        return next((os.path.getsize(path) for path in paths if os.path.isfile(path)), None)

    def written_and_still() -> bool:
        sizes.append(size())
        return len(sizes) > 3 and 0 < sizes[-1] < len(STALLED_BODY) and len(set(sizes[-4:])) == 1

    MessageBoxAnswerer(scenario).until(written_and_still, timeout=90, what="part of the stalled file on disk")


def first_attempt_failed_a_second_ago(scenario: Scenario) -> bool:
    answers = [request.answered_at for request in scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)]
    return len(answers) == 1 and answers[0] is not None and time.monotonic() - answers[0] >= 1.0


def retry_question_up(scenario: Scenario) -> None:
    box = message_box_with(scenario, CERTIFICATE_NOTICE)
    scenario.desktop.press(box, button="OK")
    message_box_with(scenario, RETRY_QUESTION, timeout=60)  # after five attempts and four pauses


def package_under_way(scenario: Scenario) -> bool:
    """The install bar has moved: the .NET package runs and reports its progress."""
    if "Installing prerequisite" not in scenario.server.categories():
        return False
    window = next((window for window in scenario.desktop.windows() if is_installer_dialog(window)), None)
    labels = [label for label in window.controls_of("Static") if label.text.startswith("Installing prerequisites")] \
        if window else []
    return bool(labels) and (window.bar_below(labels[0]).position or 0) > 0


# --- the stages --------------------------------------------------------------------------------

@dataclass
class Stage:
    reach: Callable[[Scenario], Optional[Window]]  # the dialog when it has read it just now
    events: List  # the events before the closing ones
    faults: Dict[str, Fault] = field(default_factory=dict)
    env: Dict[str, str] = field(default_factory=dict)
    missing_net4: bool = False
    # A request that may arrive just after the press: one the worker sent just before it.
    late_allowed: Optional[str] = None
    manifest_attempts: Optional[int] = None  # requests for the deployment manifest in all


NOT_FOUND = Fault(status=404, body=b"gone")
STAGES = {
    # With the certificate held back, the press lands in the check or in the certificate's download.
    "system check": Stage(dialog_seen, STARTED[:3], faults={CERTIFICATE_URL: Fault(hang=True)},
                          late_allowed=CERTIFICATE_URL),
    "certificate notice": Stage(certificate_notice_up, STARTED[:3]),
    "download": Stage(stalled_file_partly_written, STARTED + prerequisite_checks() + DEPLOYED[:-1],
                      faults={published_url(STALLED_FILE): Fault(status=200, body=STALLED_BODY,
                                                                 content_type="application/octet-stream",
                                                                 hang_after=STALLED_AFTER)}),
    "pause between attempts": Stage(answering_boxes_until(first_attempt_failed_a_second_ago), EVENTS_BEFORE_DEPLOYMENT,
                                    faults={DEPLOYMENT_MANIFEST_URL: NOT_FOUND}, manifest_attempts=1),
    "retry question": Stage(retry_question_up, EVENTS_BEFORE_DEPLOYMENT, faults={DEPLOYMENT_MANIFEST_URL: NOT_FOUND},
                            manifest_attempts=5),
    "prerequisite installer": Stage(answering_boxes_until(package_under_way),
                                    STARTED + prerequisite_checks(missing=[NET4]) + prerequisite_fetched(NET4),
                                    env={"FAKE_NET4_DURATION_MS": str(PACKAGE_MILLISECONDS)}, missing_net4=True),
    "ClickOnce engine": Stage(answering_boxes_until(lambda scenario: scenario.clickonce_record() is not None),
                              STARTED + prerequisite_checks() + DEPLOYED, env={"FAKE_CLICKONCE_WAIT_MS": "30000"}),
}


def package_runs(scenario: Scenario) -> Dict[str, int]:
    return {package: len(scenario.package_records(package)) for package in PACKAGE_RECORDS}


@pytest.mark.parametrize("name", list(STAGES))
def test_cancel_ends_the_run_at_once_and_nothing_follows(scenario, record_property, name):
    stage = STAGES[name]
    for url, fault in stage.faults.items():
        scenario.server.set_fault(url, fault)
    if stage.missing_net4:
        scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    certificate_key = root_certificate_key(read(DEMO_CERTIFICATE))
    temp = scenario.temp_folder()
    temp_before_run = os.listdir(temp)
    installer = scenario.start_installer(stage.env)

    window = stage.reach(scenario)
    if window is None:
        window = dialog(scenario)
        scenario.screenshot("before-cancel")
    temp_at_press = folder_state(temp)
    runs_at_press = package_runs(scenario)
    engine_at_press = scenario.clickonce_record()
    pressed_at = press_cancel(scenario, window)
    assert installer.wait(timeout=30) == 1
    scenario.screenshot("after-cancel")

    exit_seconds = installer.ended_at - pressed_at
    record_property("report:press to exit (s)", round(exit_seconds, 2))
    assert exit_seconds <= PRESS_TO_EXIT_SECONDS
    categories = scenario.server.categories()
    expected = stage.events
    if name == "system check":
        expected = STARTED[:categories.index("User clicked Cancel")]
        assert expected == stage.events[:len(expected)]
        record_property("report:the press landed in the",
                        "certificate download" if expected == stage.events else "system check")
    check_run_events(scenario.server.event_requests(), expected + CANCELLED)
    late = [request.url for request in scenario.server.requests
            if not request.is_event and request.received_at >= pressed_at and request.url != stage.late_allowed]
    assert late == [], "requests after the press"
    assert changed_paths(temp_at_press, folder_state(temp)) == [], "the temporary folder changed after the press"
    assert scenario.clickonce_record() == engine_at_press
    mirrors = [folder for folder in new_folders(temp_before_run, temp) if re.fullmatch(r"[0-9A-F]{16}", folder)]
    assert len(mirrors) == (1 if "ClickOnce Installation Started" in categories else 0), mirrors
    assert scenario.prefix.key_exists(certificate_key) == ("Certificate installation succeeded" in categories)
    if stage.manifest_attempts is not None:
        assert len(scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)) == stage.manifest_attempts

    if stage.missing_net4:
        # The package goes on by itself to its end; the installer starts nothing after it.
        deadline = time.monotonic() + PACKAGE_MILLISECONDS / 1000 + 30
        while not scenario.package_records("net4") and time.monotonic() < deadline:
            time.sleep(0.5)
        [record] = scenario.package_records("net4")
        assert (record["exitCode"], record["errors"]) == (0, []), record
        runs_at_press["net4"] += 1
    assert package_runs(scenario) == runs_at_press
