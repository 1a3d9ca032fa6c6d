"""Deployment failures: each ends in one "Fetchwright" box with the exact reason, the same text
reported as "Exception", and exit code 1.

Every replacement manifest is the sample publication's own file with exactly one change, so the
change is what the installer trips over."""

import collections
import os
import re
import time
from typing import Callable, List, Optional
from urllib.parse import urljoin

import pytest

from desktop import Window
from installer_runs import (CERTIFICATE_BOX, CERTIFICATE_NOTICE, EVENTS_BEFORE_DEPLOYMENT, FAILED, FAILURE_CAPTION,
                            MANIFEST_DOWNLOAD_FAILED, RETRY_BOX, RETRY_QUESTION, SUCCESS_EVENTS, ExpectedEvent,
                            MessageBoxAnswerer, button_captions, check_run_events, wait_for_message_box)
from publication import (APP_MANIFEST, APP_MANIFEST_URL, APPLICATION_FILES, DEPLOYMENT_MANIFEST, PUBLICATION_URL,
                         README_FILE, VERSION_FOLDER, application_manifest_with, changed, check_engine_record,
                         check_mirror, files_under, mirror_without, new_folders, publication_text,
                         serve_manifests)
from scenario import DEPLOYMENT_MANIFEST_URL, INSTALLER_TITLE, Scenario
from testserver import Fault, url_key

UNSAFE_PATH_MESSAGE = ("Can not install Kelvara Lantern Rise, because its manifest names an unsafe path. "
                       "Contact support. Path: ")

DOWNLOADED = [("Application manifest downloaded", "")]
PARSED = DOWNLOADED + [("Application manifest parsed", ""), ("Executable manifest downloaded", "")]
MIRRORED = PARSED + [("Executable manifest parsed", ""), ("Application files downloaded", "")]
SHELL_ERROR = re.compile(r"Error code: (\d+)")


# --- the publication, changed in one place ---------------------------------------------------

def deployment_manifest_with(old: str, new: str) -> bytes:
    return changed(DEPLOYMENT_MANIFEST, old, new)


PROVIDER_CODEBASE = f'codebase="{DEPLOYMENT_MANIFEST_URL}"'
APP_MANIFEST_CODEBASE = r'codebase="Application Files\LanternRise_1_0_0_0\LanternRise.exe.manifest"'
PREREQUISITE_TYPE = ' dependencyType="preRequisite"'


# --- the screen ------------------------------------------------------------------------------

def click_and_see_it_close(scenario: Scenario, box: Window, button: str, shot_name: str) -> None:
    scenario.screenshot(shot_name)
    scenario.desktop.press(box, button=button)


def answer_certificate_notice(scenario: Scenario) -> None:
    box = wait_for_message_box(scenario, INSTALLER_TITLE)
    assert (box.message_text, button_captions(box)) == (CERTIFICATE_NOTICE, ["OK"])
    click_and_see_it_close(scenario, box, "OK", "certificate-notice")


def fail_installation(scenario: Scenario, before_failure: Optional[Callable[[Scenario], None]] = None) -> str:
    """Runs the installer to its failure box as a person would, answers it, checks the exit code
    and that the box's text is what the event service got as "Exception"; returns the text."""
    installer = scenario.start_installer()
    answer_certificate_notice(scenario)
    if before_failure:
        before_failure(scenario)
    box = wait_for_message_box(scenario, FAILURE_CAPTION)
    assert button_captions(box) == ["OK"]
    click_and_see_it_close(scenario, box, "OK", "failure")
    assert installer.wait(timeout=60) == 1
    return box.message_text


def give_up_when_asked(scenario: Scenario) -> float:
    """Answers the download's Retry/Cancel question with Cancel; when it appeared (found by
    polling: up to a second late)."""
    box = wait_for_message_box(scenario, INSTALLER_TITLE, timeout=60)
    asked_at = time.monotonic()
    assert (box.message_text, button_captions(box)) == (RETRY_QUESTION, ["Retry", "Cancel"])
    click_and_see_it_close(scenario, box, "Cancel", "retry-question")
    return asked_at


def check_events(scenario: Scenario, message: str, steps: List[ExpectedEvent]) -> list:
    """Every event request well-formed, and the events exactly those of a run that failed with
    this message after these steps."""
    return check_run_events(scenario.server.event_requests(),
                            EVENTS_BEFORE_DEPLOYMENT + steps + [("Exception", message)] + FAILED)


# --- the scenarios ---------------------------------------------------------------------------

def test_unreachable_deployment_manifest_is_retried_on_schedule_then_asked_about(scenario, record_property):
    scenario.server.set_fault(DEPLOYMENT_MANIFEST_URL, Fault(status=404, body=b"gone"))
    seen = {}

    def cancel_retry_question(scenario):
        seen["question_at"] = give_up_when_asked(scenario)

    message = fail_installation(scenario, before_failure=cancel_retry_question)

    assert message == MANIFEST_DOWNLOAD_FAILED
    check_events(scenario, message, steps=[])
    attempts = [request.received_at for request in scenario.server.requests if request.url == DEPLOYMENT_MANIFEST_URL]
    assert len(attempts) == 5, "attempts after Cancel, or too few before the question"
    pauses = [later - earlier for earlier, later in zip(attempts, attempts[1:])]
    pauses.append(seen["question_at"] - attempts[-1])
    record_property("report:pauses (s)", [round(pause, 1) for pause in pauses])
    for pause, expected in zip(pauses, [5, 6, 7, 8, 9]):
        assert abs(pause - expected) <= 1.5, f"pauses {pauses}, expected 5, 6, 7, 8 and 9 s"


README_URL = PUBLICATION_URL + VERSION_FOLDER + "readme.txt.deploy"
CERTIFICATE_URL_KEY = url_key("http://download.kelvara.example/software/prerequisites/kelvaraca-x509.cer")
APP_FILE_URLS = [PUBLICATION_URL + VERSION_FOLDER + name for name in APPLICATION_FILES]


GONE = Fault(status=404, body=b"gone")
CORRUPT = Fault(corrupt=True)  # one byte in the middle changed, in every answer


def not_as_its_manifest_says(url: str) -> str:
    return f" What arrived from {url} does not match the hash that its manifest gives."


@pytest.mark.parametrize("url, fault, message, steps, fetched, mirrored", [
    pytest.param(APP_MANIFEST_URL, GONE,
                 "Kelvara Lantern Rise executable manifest downloading failed. Check your Internet connection and try "
                 "again. Contact support if you need help.",
                 DOWNLOADED + [("Application manifest parsed", "")], [DEPLOYMENT_MANIFEST_URL],
                 mirror_without(APP_MANIFEST, *(VERSION_FOLDER + name for name in APPLICATION_FILES)),
                 id="application manifest"),
    # The other files were under way beside it and arrive; none starts after the user gave up.
    pytest.param(README_URL, GONE,
                 "Can not download file required to install Kelvara Lantern Rise. Check your Internet connection and "
                 "try again. Contact support if you need help. File name: readme.txt.deploy",
                 PARSED + [("Executable manifest parsed", "")],
                 [DEPLOYMENT_MANIFEST_URL, APP_MANIFEST_URL] + [url for url in APP_FILE_URLS if url != README_URL],
                 mirror_without(VERSION_FOLDER + "readme.txt.deploy"),
                 id="listed file"),
    # Checked against the deployment manifest's SHA-256 of it, and the readme against its SHA-1.
    pytest.param(APP_MANIFEST_URL, CORRUPT,
                 "Kelvara Lantern Rise executable manifest downloading failed. Check your Internet connection and try "
                 "again. Contact support if you need help." + not_as_its_manifest_says(APP_MANIFEST_URL),
                 DOWNLOADED + [("Application manifest parsed", "")], [DEPLOYMENT_MANIFEST_URL],
                 mirror_without(APP_MANIFEST, *(VERSION_FOLDER + name for name in APPLICATION_FILES)),
                 id="application manifest always corrupted"),
    pytest.param(README_URL, CORRUPT,
                 "Can not download file required to install Kelvara Lantern Rise. Check your Internet connection and "
                 "try again. Contact support if you need help." + not_as_its_manifest_says(README_URL) +
                 " File name: readme.txt.deploy",
                 PARSED + [("Executable manifest parsed", "")],
                 [DEPLOYMENT_MANIFEST_URL, APP_MANIFEST_URL] + [url for url in APP_FILE_URLS if url != README_URL],
                 mirror_without(VERSION_FOLDER + "readme.txt.deploy"),
                 id="listed file always corrupted"),
])
def test_download_given_up_stops_the_installation_naming_it_and_keeps_what_arrived(scenario, url, fault, message, steps,
                                                                                    fetched, mirrored):
    scenario.server.set_fault(url, fault)
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)

    assert fail_installation(scenario, before_failure=give_up_when_asked) == message

    check_events(scenario, message, steps)
    requested = collections.Counter(url_key(request.url) for request in scenario.server.requests
                                    if not request.is_event)
    assert requested == collections.Counter([CERTIFICATE_URL_KEY] + [url_key(each) for each in fetched]
                                            + [url_key(url)] * 5)
    [mirror] = new_folders(temp_before, temp)
    check_mirror(os.path.join(temp, mirror), mirrored)


def test_retry_after_a_failed_run_of_attempts_goes_on_to_a_whole_installation(scenario):
    scenario.server.set_fault(APP_MANIFEST_URL, Fault(status=404, body=b"gone", times=5))
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario, lambda box: "Retry" if box.button("Retry") else "OK")

    assert answerer.until_exit(timeout=150) == 0

    assert answerer.seen == [CERTIFICATE_BOX, RETRY_BOX]
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    assert len(scenario.server.requests_for(APP_MANIFEST_URL)) == 6
    [mirror] = new_folders(temp_before, temp)
    check_mirror(os.path.join(temp, mirror))
    check_engine_record(scenario.clickonce_record(), mirror)


@pytest.mark.parametrize("url, body, expected, steps", [
    pytest.param(DEPLOYMENT_MANIFEST_URL, deployment_manifest_with("</asmv1:assembly>", ""),
                 re.escape("Can not parse application manifest XML file. ") + ".+", DOWNLOADED,
                 id="deployment manifest not well-formed"),
    pytest.param(DEPLOYMENT_MANIFEST_URL,
                 deployment_manifest_with(f"    <deploymentProvider {PROVIDER_CODEBASE} />\n", ""),
                 re.escape("Can not find deployment provider node in manifest."), DOWNLOADED,
                 id="no deploymentProvider"),
    pytest.param(DEPLOYMENT_MANIFEST_URL,
                 deployment_manifest_with("<deploymentProvider ", "<asmv2:deploymentProvider "),
                 re.escape("Can not find deployment provider node in manifest."), DOWNLOADED,
                 id="deploymentProvider with a prefix"),
    pytest.param(DEPLOYMENT_MANIFEST_URL,
                 deployment_manifest_with(PROVIDER_CODEBASE, f'codebase="{DEPLOYMENT_MANIFEST}"'),
                 re.escape("Invalid application codebase."), DOWNLOADED,
                 id="provider codebase without a slash"),
    pytest.param(APP_MANIFEST_URL, application_manifest_with(PREREQUISITE_TYPE, ""),
                 re.escape("Can not get XML attribute value."), PARSED,
                 id="dependentAssembly without dependencyType"),
])
def test_broken_manifest_stops_the_installation_with_its_reason(scenario, url, body, expected, steps):
    serve_manifests(scenario.server, {url: body})

    message = fail_installation(scenario)

    assert re.fullmatch(expected, message, re.DOTALL), message
    check_events(scenario, message, steps)


ESCAPED_APP_MANIFEST = r"..\..\..\Escaped\LanternRise.exe.manifest"
ESCAPED_FILE = r"..\..\..\Escaped\payload.dll"
# A manifest is read and its paths checked before it is written: the refused one is not in the mirror.
DEPLOYMENT_MIRRORED = [DEPLOYMENT_MANIFEST, VERSION_FOLDER + DEPLOYMENT_MANIFEST]
# Long enough that the whole message passes 511 characters.
LONG_ESCAPED_FILE = "..\\..\\..\\Escaped\\" + "\\".join(f"folder{index:02d}" for index in range(48)) + "\\payload.dll"


@pytest.mark.parametrize("manifest_url, body, escaped_url, escaped_body, path, steps, mirrored", [
    pytest.param(DEPLOYMENT_MANIFEST_URL,
                 deployment_manifest_with(APP_MANIFEST_CODEBASE, f'codebase="{ESCAPED_APP_MANIFEST}"'),
                 urljoin(PUBLICATION_URL, ESCAPED_APP_MANIFEST.replace("\\", "/")),
                 publication_text(APP_MANIFEST).encode("utf-8"),
                 ESCAPED_APP_MANIFEST, DOWNLOADED, [],
                 id="application manifest codebase"),
    pytest.param(APP_MANIFEST_URL,
                 application_manifest_with(README_FILE, f'{README_FILE}\n  <file name="{ESCAPED_FILE}" size="4" />'),
                 urljoin(PUBLICATION_URL + VERSION_FOLDER, ESCAPED_FILE.replace("\\", "/") + ".deploy"),
                 b"MZ\0\0", ESCAPED_FILE, PARSED, DEPLOYMENT_MIRRORED,
                 id="listed file"),
    pytest.param(APP_MANIFEST_URL,
                 application_manifest_with(README_FILE,
                                           f'{README_FILE}\n  <file name="{LONG_ESCAPED_FILE}" size="4" />'),
                 urljoin(PUBLICATION_URL + VERSION_FOLDER, LONG_ESCAPED_FILE.replace("\\", "/") + ".deploy"),
                 b"MZ\0\0", LONG_ESCAPED_FILE, PARSED, DEPLOYMENT_MIRRORED,
                 id="long listed file"),
])
def test_unsafe_manifest_path_stops_before_anything_lands_outside_the_mirror(
        scenario, manifest_url, body, escaped_url, escaped_body, path, steps, mirrored):
    # The escaped file served too, so that only the installer's check can stop it.
    serve_manifests(scenario.server, {manifest_url: body, escaped_url: escaped_body})
    temp = scenario.temp_folder()
    temp_before = set(os.listdir(temp))

    message = fail_installation(scenario)

    assert message == UNSAFE_PATH_MESSAGE + path
    check_events(scenario, message, steps)
    assert not [request.url for request in scenario.server.requests if "escaped" in request.path.lower()]
    drive_c = os.path.join(scenario.prefix.path, "drive_c")
    escaped = [os.path.join(parent, name) for parent, folders, names in os.walk(drive_c)
               for name in folders + names if name.lower() == "escaped"]
    assert escaped == []
    new_in_temp = sorted(set(os.listdir(temp)) - temp_before)
    assert len(new_in_temp) == 1 and re.fullmatch(r"[0-9A-F]{16}", new_in_temp[0]), new_in_temp
    assert files_under(os.path.join(temp, new_in_temp[0])) == sorted(mirrored)


APPLICATION_ASSOCIATION = r"HKEY_LOCAL_MACHINE\Software\Classes\.application"
WINE_SHELL_CAPTION = "Error"


def test_deployment_manifest_the_shell_cannot_open_is_reported_with_the_shell_error(scenario, record_property):
    result = scenario.prefix.run(["reg", "delete", APPLICATION_ASSOCIATION, "/f"])
    assert result.returncode == 0 and not scenario.prefix.key_exists(APPLICATION_ASSOCIATION), result.stderr

    def answer_shell_error_box(scenario):
        # Wine's shell shows its own box first unless the launch asks for no UI (SEE_MASK_FLAG_NO_UI).
        box = wait_for_message_box(scenario, WINE_SHELL_CAPTION, FAILURE_CAPTION, timeout=60)
        if box.title == WINE_SHELL_CAPTION:
            record_property("report:shell box", box.message_text)
            assert button_captions(box) == ["OK"]
            click_and_see_it_close(scenario, box, "OK", "shell-error")

    message = fail_installation(scenario, before_failure=answer_shell_error_box)

    assert message == "Can not execute ClickOnce manifest. Contact support."
    events = check_events(scenario, message, MIRRORED + [("Can not execute ClickOnce manifest", SHELL_ERROR)])
    shell_error = SHELL_ERROR.fullmatch(events[-4].data)
    assert int(shell_error.group(1)) <= 32, events[-4].data
    record_property("report:shell error code", shell_error.group(1))
    assert scenario.clickonce_record() is None
