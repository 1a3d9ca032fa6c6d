"""Runs answered with the keyboard alone, as by a person who never reaches for the mouse: each
box must come up on the screen and take the key pressed on it, and the run must end as those
answers say. A key left held down in Wine's view would answer the next box by itself, unseen
(Retry again and again, or Yes to the restart); these runs would show it."""

import time
from typing import Callable, Dict, List, Tuple

import pytest

from installer_runs import (CERTIFICATE_BOX, EVENTS_BEFORE_DEPLOYMENT, FAILED, MANIFEST_DOWNLOAD_FAILED,
                            RESTART_BOX, RETRY_BOX, STARTED, ExpectedEvent, check_run_events, failure_box,
                            prerequisite_checks, prerequisite_fetched, seen_as, wait_for_message_box)
from packages import NET4
from registry import NET_FRAMEWORK_SETUP
from scenario import DEPLOYMENT_MANIFEST_URL, Scenario
from testserver import Fault

READING_SECONDS = 3  # a person reads a box before answering it
MANIFEST_FAILURE_BOX = failure_box(MANIFEST_DOWNLOAD_FAILED)
GIVEN_UP = EVENTS_BEFORE_DEPLOYMENT + [("Exception", MANIFEST_DOWNLOAD_FAILED)] + FAILED
RESTART_DECLINED = (STARTED + prerequisite_checks(missing=[NET4]) + prerequisite_fetched(NET4)
                    + [("Restart is required", ""), ("Autorun registration succeeded", ""),
                       ("User cancelled reboot", "")] + FAILED)


def manifest_never_served(scenario: Scenario) -> Dict[str, str]:
    scenario.server.set_fault(DEPLOYMENT_MANIFEST_URL, Fault(status=404, body=b"gone"))
    return {}


def net_framework_asks_for_a_restart(scenario: Scenario) -> Dict[str, str]:
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    return {"FAKE_NET4_EXIT_CODE": "3010", "FAKE_NET4_DURATION_MS": "1000"}


@pytest.mark.parametrize("set_up, answers, events, manifest_requests", [
    pytest.param(manifest_never_served,
                 [(CERTIFICATE_BOX, "Return"), (RETRY_BOX, "Escape"), (MANIFEST_FAILURE_BOX, "Return")],
                 GIVEN_UP, 5, id="notice Enter, Retry-Cancel Escape, failure Enter"),
    pytest.param(net_framework_asks_for_a_restart, [(CERTIFICATE_BOX, "Return"), (RESTART_BOX, "n")],
                 RESTART_DECLINED, 0, id="notice Enter, restart n"),
    # Enter on Retry-Cancel is Retry: four more attempts (a run after a Retry has one less than the
    # first), and the question once more.
    pytest.param(manifest_never_served,
                 [(CERTIFICATE_BOX, "Return"), (RETRY_BOX, "Return"), (RETRY_BOX, "Escape"),
                  (MANIFEST_FAILURE_BOX, "Return")],
                 GIVEN_UP, 9, id="notice Enter, Retry-Cancel Enter, Retry-Cancel Escape, failure Enter"),
])
def test_boxes_answered_with_the_keyboard_alone_each_take_their_key(
        scenario: Scenario, set_up: Callable[[Scenario], Dict[str, str]],
        answers: List[Tuple[tuple, str]], events: List[ExpectedEvent], manifest_requests: int):
    installer = scenario.start_installer(set_up(scenario))

    for number, (expected_box, key) in enumerate(answers, 1):
        box = wait_for_message_box(scenario, expected_box[0], timeout=120)
        scenario.screenshot(f"box-{number}")
        assert seen_as(box) == expected_box, f"box {number}"
        time.sleep(READING_SECONDS)
        assert any(window.hwnd == box.hwnd for window in scenario.desktop.windows()), \
            f"box {number} went away before it was answered"
        scenario.desktop.press(box, key=key)

    assert installer.wait(timeout=60) == 1
    check_run_events(scenario.server.event_requests(), events)
    assert len(scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)) == manifest_requests
