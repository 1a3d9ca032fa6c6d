"""Hostile manifests and listed names, served in place of the sample publication's: each ends in
one "Fetchwright" box with its exact text, the same text reported as "Exception", exit code 1,
nothing fetched for what the manifest names, and nothing written outside the mirror folder.
A manifest in UTF-16 installs like any other.

The rules themselves are unit-tested (ManifestDownloadTest, ManifestPathsTest with its
randomized paths); here they meet Wine's MSXML, WinINet and file system in the real program."""

import os
import re
from re import Pattern
from typing import Dict, List, Union

import pytest

from folder_state import WININET_FOLDERS, changed_paths, folder_state, outside
from installer_runs import (CERTIFICATE_BOX, DEPLOYED, EVENTS_BEFORE_DEPLOYMENT, FAILED, SUCCESS_EVENTS,
                            MessageBoxAnswerer, check_run_events, failure_box)
from publication import (APP_MANIFEST, APP_MANIFEST_URL, DEPLOYMENT_MANIFEST, EXPECTED_MIRROR, README_FILE,
                         VERSION_FOLDER, application_manifest_with, check_engine_record, files_under, new_folders,
                         manifest_answer, publication_text, with_matching_deployment_manifest)
from scenario import CERTIFICATE_URL, DEPLOYMENT_MANIFEST_URL, Scenario
from testserver import Fault, url_key

XML_DECLARATION = '<?xml version="1.0" encoding="utf-8"?>\n'

UNSAFE_PATH = "Can not install Kelvara Lantern Rise, because its manifest names an unsafe path. Contact support. Path: "
TOO_LONG_PATH = ("Can not install Kelvara Lantern Rise, because its manifest names a path that is too long for this "
                 "computer. Contact support. Path: ")
NO_DTD = "A document type definition is not allowed in a manifest."
DEPLOYMENT_PARSE_FAILURE = "Can not parse application manifest XML file. "
APPLICATION_PARSE_FAILURE = "Can not parse executable file manifest XML. "

# Events after "ClickOnce Installation Started" when the failure comes with the deployment
# manifest's download, the application manifest's download, or its contents.
AT_DEPLOYMENT_MANIFEST: list = []
AT_APPLICATION_MANIFEST_DOWNLOAD = DEPLOYED[1:3]
AT_APPLICATION_MANIFEST = DEPLOYED[1:4]
# The mirror's files then: a manifest is read and its paths checked before it is written, so a
# refused one is never in the mirror.
NOTHING_MIRRORED: List[str] = []
DEPLOYMENT_MIRRORED = [DEPLOYMENT_MANIFEST, VERSION_FOLDER + DEPLOYMENT_MANIFEST]


def with_document_type(text: str) -> str:
    """The manifest with a "billion laughs" entity bomb: ten levels of ten references each,
    expanded into the publisher's name."""
    entities = ['<!ENTITY lol0 "lol">'] + [f'<!ENTITY lol{level} "{f"&lol{level - 1};" * 10}">'
                                           for level in range(1, 10)]
    bomb = "<!DOCTYPE asmv1:assembly [\n  " + "\n  ".join(entities) + "\n]>\n"
    assert text.startswith(XML_DECLARATION)
    text = XML_DECLARATION + bomb + text[len(XML_DECLARATION):]
    for old, new in (('asmv2:publisher="Kelvara"', 'asmv2:publisher="&lol9;"'),
                     ('<application />', '<application>&lol9;</application>')):
        text = text.replace(old, new, 1)
    assert "&lol9;" in text
    return text


def utf16(text: str) -> bytes:
    """The text as a Windows tool saves UTF-16: little-endian, with its byte-order mark."""
    return b"\xff\xfe" + text.replace('encoding="utf-8"', 'encoding="utf-16"', 1).encode("utf-16-le")


def padded(relative_path: str, size: int) -> bytes:
    """A publication file grown to size bytes by a comment after its XML declaration."""
    text = publication_text(relative_path)
    filler = size - len(text.encode("utf-8")) - len("<!--  -->\n")
    return (XML_DECLARATION + "<!-- " + "x" * filler + " -->\n" + text[len(XML_DECLARATION):]).encode("utf-8")


def nested(depth: int) -> bytes:
    """The application manifest with depth elements, each inside the one before."""
    return application_manifest_with("</asmv1:assembly>", "<n>" * depth + "</n>" * depth + "\n</asmv1:assembly>")


def listing(name: str) -> bytes:
    """The application manifest with its readme listed under this name instead."""
    return application_manifest_with(README_FILE, f'<file name="{name}" size="71" />')


LONG_NAME = "L" * 236 + ".txt"  # with the mirror and version folders far more than MAX_PATH
FIFTY_MEGABYTES = 50 * 1024 * 1024


def case(served: Dict[str, Union[bytes, Fault]], message: Union[str, Pattern], steps: list, mirrored: List[str],
         name: str):
    """served: URL -> the answer, or just its body (an application manifest with the deployment
    manifest that names its hash)."""
    bodies = with_matching_deployment_manifest({url: body for url, body in served.items() if isinstance(body, bytes)})
    answers = {url: answer if isinstance(answer, Fault) else manifest_answer(answer)
               for url, answer in {**served, **bodies}.items()}
    return pytest.param(answers, message, steps, mirrored, id=name)


TOO_LARGE = "Can not install Kelvara Lantern Rise, because its application manifest is too large. Contact support."


CASES = [
    case({DEPLOYMENT_MANIFEST_URL: with_document_type(publication_text(DEPLOYMENT_MANIFEST)).encode("utf-8")},
         DEPLOYMENT_PARSE_FAILURE + NO_DTD, AT_DEPLOYMENT_MANIFEST, NOTHING_MIRRORED, name="entity bomb"),
    case({APP_MANIFEST_URL: utf16(with_document_type(publication_text(APP_MANIFEST)))},
         APPLICATION_PARSE_FAILURE + NO_DTD, AT_APPLICATION_MANIFEST_DOWNLOAD, DEPLOYMENT_MIRRORED,
         name="entity bomb in UTF-16"),
    # Refused by its Content-Length; Wine's WinINet still reads what is on the wire when the
    # request is closed (a few seconds for 50 MB from a local server).
    case({DEPLOYMENT_MANIFEST_URL: padded(DEPLOYMENT_MANIFEST, FIFTY_MEGABYTES)}, TOO_LARGE, AT_DEPLOYMENT_MANIFEST,
         NOTHING_MIRRORED, name="50 MB"),
    # Refused as it arrives, once past 16 MiB: the rest is never read.
    case({DEPLOYMENT_MANIFEST_URL: manifest_answer(padded(DEPLOYMENT_MANIFEST, FIFTY_MEGABYTES), no_content_length=True)},
         TOO_LARGE, AT_DEPLOYMENT_MANIFEST, NOTHING_MIRRORED, name="50 MB without Content-Length"),
    # MSXML is told to stop at an element depth of 256.
    case({APP_MANIFEST_URL: nested(10000)}, re.compile(re.escape(APPLICATION_PARSE_FAILURE) + ".+", re.DOTALL),
         AT_APPLICATION_MANIFEST, DEPLOYMENT_MIRRORED, name="10000 nested elements"),
    *[case({APP_MANIFEST_URL: listing(name)}, UNSAFE_PATH + name, AT_APPLICATION_MANIFEST, DEPLOYMENT_MIRRORED, name=label)
      for name, label in [("CON", "device CON"), ("nul.txt", "device nul.txt"), ("COM1", "device COM1"),
                          ("readme.txt.", "trailing dot"), ("readme.txt ", "trailing space"),
                          ("readme.txt:evil", "alternate data stream"), ("", "empty name"),
                          ("%2e%2e\\x", "percent-encoded dot dot")]],
    case({APP_MANIFEST_URL: listing(LONG_NAME)}, TOO_LONG_PATH + VERSION_FOLDER.replace("/", "\\") + LONG_NAME + ".deploy",
         AT_APPLICATION_MANIFEST, DEPLOYMENT_MIRRORED, name="name longer than the path limit"),
]


def serve(scenario: Scenario, served: Dict[str, Fault]) -> None:
    for url, answer in served.items():
        scenario.server.set_fault(url, answer)


def downloads(scenario: Scenario):
    return [url_key(request.url) for request in scenario.server.requests if not request.is_event]


@pytest.mark.parametrize("served, message, steps, mirrored", CASES)
def test_hostile_manifest_or_name_ends_in_one_box_and_nothing_outside_the_mirror(scenario, record_property, served,
                                                                                  message, steps, mirrored):
    serve(scenario, served)
    drive_c = os.path.join(scenario.prefix.path, "drive_c")
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)
    drive_c_before = folder_state(drive_c)

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit(timeout=90) == 1

    shown = answerer.seen[-1][1] if answerer.seen else ""
    if isinstance(message, Pattern):
        assert message.fullmatch(shown), shown
        record_property("report:message", shown)
        message = shown
    assert answerer.seen == [CERTIFICATE_BOX, failure_box(message)]
    check_run_events(scenario.server.event_requests(),
                     EVENTS_BEFORE_DEPLOYMENT + steps + [("Exception", message)] + FAILED)
    manifests = [DEPLOYMENT_MANIFEST_URL] + ([APP_MANIFEST_URL] if ("Application manifest parsed", "") in steps else [])
    assert downloads(scenario) == [url_key(url) for url in [CERTIFICATE_URL] + manifests]
    # At once: no retry (its pause alone would be 5 s).
    [last_request] = scenario.server.requests_for(manifests[-1])
    seconds_to_box = answerer.seen_at[-1] - last_request.received_at
    record_property("report:request to box (s)", round(seconds_to_box, 1))
    assert seconds_to_box < 10
    if served[manifests[-1]].no_content_length:
        assert last_request.answered_at is None, "the installer read the whole body of a manifest it had refused"

    [mirror] = new_folders(temp_before, temp)
    assert files_under(os.path.join(temp, mirror)) == sorted(mirrored)
    written = changed_paths(drive_c_before, folder_state(drive_c))
    mirror_folder = os.path.relpath(os.path.join(temp, mirror), drive_c).replace(os.sep, "/")
    assert outside(written, mirror_folder, *WININET_FOLDERS) == []


def test_manifests_in_utf16_install_like_any_other(scenario):
    served = {APP_MANIFEST_URL: utf16(publication_text(APP_MANIFEST))}
    # The deployment manifest names the application manifest's size and hash: in UTF-16 they are others.
    deployment = with_matching_deployment_manifest(served)[DEPLOYMENT_MANIFEST_URL]
    served[DEPLOYMENT_MANIFEST_URL] = utf16(deployment.decode("utf-8"))
    serve(scenario, {url: manifest_answer(body) for url, body in served.items()})
    temp = scenario.temp_folder()
    temp_before = os.listdir(temp)

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit() == 0

    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(), SUCCESS_EVENTS)
    [mirror] = new_folders(temp_before, temp)
    mirror_folder = os.path.join(temp, mirror)
    assert files_under(mirror_folder) == sorted(EXPECTED_MIRROR)
    for path, url in [(DEPLOYMENT_MANIFEST, DEPLOYMENT_MANIFEST_URL),
                      (VERSION_FOLDER + DEPLOYMENT_MANIFEST, DEPLOYMENT_MANIFEST_URL), (APP_MANIFEST, APP_MANIFEST_URL)]:
        with open(os.path.join(mirror_folder, *path.split("/")), "rb") as stream:
            assert stream.read() == served[url], f"{path} is not the manifest served"
    check_engine_record(scenario.clickonce_record(), mirror)
