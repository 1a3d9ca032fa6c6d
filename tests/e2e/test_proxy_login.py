"""A proxy that asks for a login (407, Basic): Windows' own prompt comes up once, is typed into
as a keyboard types, and its login carries every download and event report for the rest of the
run. The login never reaches an event."""

import base64

from installer_runs import (MANIFEST_DOWNLOAD_FAILED, RETRY_BOX, SUCCESS_EVENTS, MessageBoxAnswerer,
                            answer_as_a_person, check_run_events, failure_box, is_login_prompt, press_cancel)
from publication import check_downloads
from scenario import DEPLOYMENT_MANIFEST_URL, is_installer_dialog
from soap_events import EVENTS_PATH

USER, PASSWORD = "ada", "Lantern-s3cret"


def require_login(scenario) -> None:
    scenario.server.require_proxy_login(USER, PASSWORD, realm="Kelvara test proxy")


def check_login_kept_out_of_events(scenario) -> None:
    encoded = base64.b64encode(f"{USER}:{PASSWORD}".encode())
    for request in scenario.server.requests:
        if request.path == EVENTS_PATH:
            assert PASSWORD.encode() not in request.body and encoded not in request.body


def test_the_proxy_login_is_asked_once_and_carries_every_download_and_event(scenario):
    require_login(scenario)
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario, logins=[(USER, PASSWORD)])
    assert answerer.until_exit() == 0

    assert len(answerer.prompts) == 1
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    passed = [request for request in scenario.server.requests if not request.refused_by_proxy]
    assert all(request.proxy_login == (USER, PASSWORD) for request in passed), \
        [(request.url, request.proxy_login) for request in passed if request.proxy_login != (USER, PASSWORD)]
    check_downloads(passed)
    check_login_kept_out_of_events(scenario)


def test_a_wrong_password_first_then_the_right_one_installs(scenario):
    require_login(scenario)
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario, logins=[(USER, "guess"), (USER, PASSWORD)])
    assert answerer.until_exit() == 0

    assert len(answerer.prompts) == 2
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    check_login_kept_out_of_events(scenario)


def test_cancel_in_the_prompt_fails_the_download_saying_the_proxy_refused_it(scenario):
    require_login(scenario)
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario, answer_as_a_person, logins=[None])
    assert answerer.until_exit(timeout=180) == 1

    # Asked once: the later attempts fail without asking again, then the user gives up.
    assert len(answerer.prompts) == 1
    message = (f"{MANIFEST_DOWNLOAD_FAILED} The proxy server refused the download of {DEPLOYMENT_MANIFEST_URL}: "
               "it asks for a login, and it was given none that it accepts.")
    assert answerer.seen == [RETRY_BOX, failure_box(message)]
    # No event got past the proxy: each waited for a login that never came, and the end of the
    # run did not wait for them.
    assert scenario.server.event_requests() == []
    assert scenario.installer.ended_at - answerer.seen_at[-1] < 8
    assert len(scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)) == 5
    assert all(request.refused_by_proxy for request in scenario.server.requests)


def test_cancel_in_the_dialog_while_the_prompt_is_up_ends_the_run_at_once(scenario):
    require_login(scenario)
    installer = scenario.start_installer()
    scenario.desktop.wait_for_window(is_login_prompt, timeout=90, what="login prompt")
    dialog = scenario.desktop.wait_for_window(is_installer_dialog, timeout=10, what="installer dialog")
    scenario.screenshot("prompt-up")

    pressed_at = press_cancel(scenario, dialog)

    assert installer.wait(timeout=30) == 1
    assert installer.ended_at - pressed_at < 5
    assert [request.url for request in scenario.server.requests
            if request.received_at >= pressed_at and request.path != EVENTS_PATH] == []
