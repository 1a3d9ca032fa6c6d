"""Cancel on the installer dialog ends the run at once, reported to the event service: before
the first stage, while a file's body is still arriving, and while six files download."""

import os
import time

from desktop import Window
from installer_runs import (CANCELLED, DEPLOYED, STARTED, MessageBoxAnswerer, cancel_while_certificate_is_fetched,
                            check_run_events, prerequisite_checks, press_cancel)
from publication import (APP_MANIFEST_URL, APPLICATION_FILES, README_FILE, VERSION_FOLDER, application_manifest_with,
                         new_folders, published_file, published_url, read, serve_manifests)
from scenario import Scenario, is_installer_dialog
from soap_events import EVENTS_URL, check_event_requests
from testserver import Fault, url_key

CLOSING_EVENTS = ["User clicked Cancel", "Installation failed", "Installer exited"]


def only_cancel_is_shown(dialog):
    """Before its first stage the dialog shows nothing but its title and the Cancel button."""
    assert dialog.title == "Kelvara Lantern Rise Installer"
    visible = [(control.cls, control.text) for control in dialog.controls if control.visible]
    assert visible == [("Button", "Cancel")], visible


def test_cancel_ends_the_installer_with_exit_code_1_and_reports_it(scenario):
    exit_code = cancel_while_certificate_is_fetched(scenario, on_dialog=only_cancel_is_shown)

    assert exit_code == 1
    events = check_event_requests(scenario.server.event_requests())  # well-formed, txnids all different
    categories = [event.category for event in events]
    assert categories[0] == "Installer started", categories
    assert categories[-3:] == CLOSING_EVENTS, categories
    assert categories.count("User clicked Cancel") == 1, categories
    assert [event.data for event in events[-3:]] == ["", "", ""]


# --- Cancel while application files arrive ---------------------------------------------------

EVENTS_BEFORE_FILES = STARTED + prerequisite_checks() + DEPLOYED[:-1]


def dialog_before_cancel(scenario: Scenario) -> Window:
    dialog = scenario.desktop.wait_for_window(is_installer_dialog, timeout=10, what="installer dialog")
    scenario.screenshot("before-cancel")
    return dialog


def check_nothing_started_after(scenario: Scenario, pressed_at: float) -> None:
    """No download started after the press, and the events are exactly those of a run cancelled
    while its application files arrived."""
    late = [request.url for request in scenario.server.requests
            if request.received_at >= pressed_at and not request.is_event]
    assert late == [], f"requests started after Cancel: {late}"
    check_run_events(scenario.server.event_requests(), EVENTS_BEFORE_FILES + CANCELLED)


def mirror_file(scenario: Scenario, temp_before, name: str) -> str:
    temp = scenario.temp_folder()
    [mirror] = new_folders(temp_before, temp)
    return os.path.join(temp, mirror, *(VERSION_FOLDER + name).split("/"))


def test_cancel_while_a_body_arrives_keeps_the_file_from_being_completed(scenario, record_property):
    slow_name = "LanternRise.exe.deploy"
    slow_url = published_url(VERSION_FOLDER + slow_name)
    full_size = len(read(published_file(VERSION_FOLDER + slow_name)))
    body_seconds = 4.0
    scenario.server.set_fault(slow_url, Fault(trickle=full_size / body_seconds))
    # Answers after 4 s keep the installer alive for 4 s after Cancel at least, until its last
    # events are answered, so the body ends while it still runs.
    scenario.server.set_fault(EVENTS_URL, Fault(delay=4))
    temp_before = os.listdir(scenario.temp_folder())
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    answerer.until(lambda: bool(scenario.server.requests_for(slow_url)), timeout=90,
                   what=f"the request for {slow_name}")
    [requested_at] = [request.received_at for request in scenario.server.requests_for(slow_url)]
    dialog = dialog_before_cancel(scenario)
    time.sleep(max(0.0, requested_at + 1.0 - time.monotonic()))  # a quarter of the body is in

    pressed_at = press_cancel(scenario, dialog)
    body_ends_at = requested_at + body_seconds + 0.5
    assert pressed_at < body_ends_at - 1, "the body ended before Cancel could be pressed"
    time.sleep(max(0.0, body_ends_at - time.monotonic()))
    still_running = scenario.installer.running
    assert scenario.installer.wait(timeout=30) == 1

    record_property("report:installer running when the body ended", still_running)
    assert still_running, "the installer ended before the body did: nothing shows what it does with a late body"
    slow_file = mirror_file(scenario, temp_before, slow_name)
    size = os.path.getsize(slow_file) if os.path.exists(slow_file) else None
    record_property("report:bytes of the file kept", size)
    assert size is None or size < full_size, f"{slow_name} was completed after Cancel"
    check_nothing_started_after(scenario, pressed_at)


PARALLEL_DOWNLOADS = 6
EXTRA_FILES = [f"extra{index}.bin" for index in range(1, 5)]
FILE_SECONDS = 20  # how long each file's body takes


def test_cancel_while_six_downloads_run_ends_the_process_at_once(scenario, record_property):
    # Nine files, each arriving over 20 s: six are under way at once, three wait their turn.
    extra_entries = "".join(f'\n  <file name="{name}" size="4096" />' for name in EXTRA_FILES)
    serve_manifests(scenario.server,
                    {APP_MANIFEST_URL: application_manifest_with(README_FILE, README_FILE + extra_entries)})
    file_urls = [published_url(VERSION_FOLDER + name) for name in APPLICATION_FILES]
    for url, name in zip(file_urls, APPLICATION_FILES):
        scenario.server.set_fault(url, Fault(trickle=len(read(published_file(VERSION_FOLDER + name))) / FILE_SECONDS))
    for name in EXTRA_FILES:
        url = published_url(VERSION_FOLDER + name + ".deploy")
        file_urls.append(url)
        scenario.server.set_fault(url, Fault(status=200, body=bytes(4096), content_type="application/octet-stream",
                                             trickle=4096 / FILE_SECONDS))
    file_keys = {url_key(url) for url in file_urls}

    def files_requested():
        return [request for request in scenario.server.requests if url_key(request.url) in file_keys]

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    answerer.until(lambda: len(files_requested()) >= PARALLEL_DOWNLOADS, timeout=90, what="six file requests")
    time.sleep(1.0)  # a seventh would start now if the six did not hold it back
    assert len(files_requested()) == PARALLEL_DOWNLOADS

    pressed_at = press_cancel(scenario, dialog_before_cancel(scenario))
    assert scenario.installer.wait(timeout=30) == 1
    exit_seconds = scenario.installer.ended_at - pressed_at
    record_property("report:Cancel to exit (s)", round(exit_seconds, 1))
    assert exit_seconds <= 5, f"the installer ended {exit_seconds:.1f} s after Cancel"
    assert len(files_requested()) == PARALLEL_DOWNLOADS
    check_nothing_started_after(scenario, pressed_at)
    assert [request for request in scenario.server.event_requests() if request.received_at >= pressed_at] == \
        scenario.server.event_requests()[-len(CANCELLED):], "events sent after Cancel but the closing ones"
