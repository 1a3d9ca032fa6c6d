"""A whole installation, whatever the event service does: answering with an error status,
answering every request only after 4 s, or never answering at all (down). The installation is
the same in every case (exit code, boxes, downloads, mirror, what the engine found); a slow or
silent service costs at most 15 s more than a healthy one, and one that answers receives every
event, in order, "Installer exited" last."""

import os

from installer_runs import CERTIFICATE_BOX, SUCCESS_EVENTS, MessageBoxAnswerer, check_run_events
from publication import check_downloads, check_engine_record, check_mirror, new_folders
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
