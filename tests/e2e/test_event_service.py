"""A whole installation, whatever the event service does: answering with an error status,
answering every request only after 4 s, or never answering at all (down). The installation is
the same in every case (exit code, boxes, downloads, mirror, what the engine found); a slow or
silent service costs at most 15 s more than a healthy one, and one that answers receives every
event, in order, "Installer exited" last. And an event whose text holds characters that XML does
not allow still reaches the service as well-formed XML."""

import os
import re

from installer_runs import (CERTIFICATE_BOX, EVENTS_BEFORE_DEPLOYMENT, FAILED, FAILURE_CAPTION, SUCCESS_EVENTS,
                            MessageBoxAnswerer, check_run_events)
from publication import check_downloads, check_engine_record, check_mirror, new_folders
from registry import user_environment
from soap_events import EVENTS_URL
from testserver import Fault

ALLOWED_EXTRA_SECONDS = 15
SERVICE_ERROR_PAGE = b"<html><body><h1>Internal Server Error</h1></body></html>"

# (name, what the service does, the events it receives)
SERVICES = [
    ("healthy", lambda server: None, SUCCESS_EVENTS),
    ("answering 500", lambda server: server.set_fault(EVENTS_URL, Fault(status=500, body=SERVICE_ERROR_PAGE)),
     SUCCESS_EVENTS),
    ("answering after 4 s", lambda server: server.set_fault(EVENTS_URL, Fault(delay=4)), SUCCESS_EVENTS),
    # Two sends go unanswered, then the installer stops sending.
    ("down", lambda server: server.blackhole_events(), SUCCESS_EVENTS[:2]),
]
SLOW_SERVICES = ("answering after 4 s", "down")


def test_whole_installation_is_the_same_whatever_the_event_service_does(make_scenario, record_property):
    durations = {}
    for name, set_up_service, received in SERVICES:
        scenario = make_scenario(name)
        set_up_service(scenario.server)
        temp = scenario.temp_folder()
        temp_before = os.listdir(temp)

        scenario.start_installer()
        answerer = MessageBoxAnswerer(scenario)
        assert answerer.until_exit() == 0, f"{name} service"

        durations[name] = scenario.installer.duration
        record_property(f"report:{name} service, run (s)", round(durations[name], 1))
        assert answerer.seen == [CERTIFICATE_BOX], f"{name} service"
        check_run_events(scenario.server.event_requests(), received)
        check_downloads(scenario.server.requests)
        [mirror] = new_folders(temp_before, temp)
        check_mirror(os.path.join(temp, mirror))
        check_engine_record(scenario.clickonce_record(), mirror)
        scenario.tear_down()

    extra = {name: durations[name] - durations["healthy"] for name in SLOW_SERVICES}
    assert all(seconds <= ALLOWED_EXTRA_SECONDS for seconds in extra.values()), \
        f"longer than a healthy run by {extra} s: {durations}"


# Two control characters, a surrogate without its partner, and the two non-characters U+FFFE and U+FFFF.
FORBIDDEN_IN_XML = "\x01\x1f\ud800\ufffe\uffff"
FORBIDDEN_PATTERN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def test_event_text_with_characters_xml_forbids_reaches_the_service_as_well_formed_xml(scenario):
    # A temporary folder whose name holds them: the failure to write there names it, in the box
    # and so in the "Exception" event.
    odd_temp = "C:\\Temp " + FORBIDDEN_IN_XML
    scenario.prefix.import_registry(user_environment({"TEMP": odd_temp, "TMP": odd_temp}), name="environment.reg")

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit() == 1

    assert len(answerer.seen) == 2 and answerer.seen[0] == CERTIFICATE_BOX, answerer.seen
    caption, shown, _ = answerer.seen[1]
    assert caption == FAILURE_CAPTION and "Temp \x01\x1f" in shown, shown
    # Each request parsed strictly and compared byte for byte with its canonical form: each
    # forbidden character arrives as U+FFFD, and the rest of the text as the box shows it.
    reported = "C:\\Temp " + "\ufffd" * len(FORBIDDEN_IN_XML) + "\\"
    events = check_run_events(scenario.server.event_requests(), EVENTS_BEFORE_DEPLOYMENT
                              + [("Exception", re.compile(re.escape(reported) + ".+"))] + FAILED)
    assert events[-3].data == FORBIDDEN_PATTERN.sub("\ufffd", shown)
