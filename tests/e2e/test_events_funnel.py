"""The real installer against the maker's real event service: a typical run, a failed run and a
cancelled run report to fetchwright-events (through EventRelay), which stores each event once,
and its report shows the three runs in the funnel steps they reached."""

import json
import os

import pytest

from events_service import EventRelay, EventsService, service_exe
from installer_runs import (CANCELLED, FAILED, STARTED, SUCCESS_EVENTS, MessageBoxAnswerer,
                            cancel_while_certificate_is_fetched)
from registry import proxy_settings
from scenario import DEPLOYMENT_MANIFEST_URL
from testserver import Fault

BROKEN_MANIFEST_TEXT = "Can not parse application manifest XML file."


@pytest.fixture
def events_service(artifacts_dir):
    service = EventsService(service_exe(), os.path.join(artifacts_dir, "events-service"))
    yield service
    service.stop()


@pytest.fixture
def report_to_the_service(events_service):
    """report_to_the_service(scenario): the scenario's prefix reports to the event service through
    a relay of its own (downloads still go to the scenario's test server); the relays are
    stopped after the test."""
    relays = []

    def report(scenario) -> None:
        relays.append(EventRelay(scenario.server.port, events_service.port))
        scenario.prefix.import_registry(proxy_settings(relays[-1].port), name="relay.reg")

    yield report
    for relay in relays:
        relay.stop()


def matches(events, expected) -> bool:
    """events as (category, data) against installer_runs' expected list (data: text or pattern)."""
    return len(events) == len(expected) and all(
        category == want_category and (data == want if isinstance(want, str) else want.fullmatch(data))
        for (category, data), (want_category, want) in zip(events, expected))


def test_typical_failed_and_cancelled_runs_land_in_their_funnel_steps(make_scenario, events_service,
                                                                      report_to_the_service):
    typical = make_scenario("typical")
    report_to_the_service(typical)
    typical.start_installer()
    assert MessageBoxAnswerer(typical).until_exit() == 0
    after_typical = events_service.events()
    assert matches(after_typical, SUCCESS_EVENTS), after_typical
    assert typical.server.event_requests() == []   # all went to the service

    failed = make_scenario("failed")
    report_to_the_service(failed)
    failed.server.set_fault(DEPLOYMENT_MANIFEST_URL, Fault(status=200, body=b"<assembly", content_type="text/xml"))
    failed.start_installer()
    assert MessageBoxAnswerer(failed).until_exit() == 1

    cancelled = make_scenario("cancelled")
    report_to_the_service(cancelled)
    assert cancel_while_certificate_is_fetched(cancelled) == 1

    events = events_service.events()
    cancelled_run = STARTED[:3] + CANCELLED   # Cancel came while the certificate was on its way
    failed_events = events[len(after_typical):len(events) - len(cancelled_run)]
    assert failed_events[-3][0] == "Exception" and failed_events[-3][1].startswith(BROKEN_MANIFEST_TEXT), failed_events
    assert failed_events[-2:] == FAILED
    assert matches(events[len(events) - len(cancelled_run):], cancelled_run), events

    report = json.loads(events_service.report_json())
    assert [(step["step"], step["count"]) for step in report["funnel"]] == [
        ("Runs started", 3), ("Past the system check", 2), ("Prerequisites settled", 2), ("Files mirrored", 1),
        ("Engine succeeded", 1)]
    assert [row["text"][:len(BROKEN_MANIFEST_TEXT)] for row in report["failure_texts"]] == [BROKEN_MANIFEST_TEXT]
    assert report["cancels"] == 1
    assert report["days"][-1] == {"date": report["period"]["to"], "runs_started": 3, "succeeded": 1}
    assert sum(row["count"] for row in report["windows"]) == 3
