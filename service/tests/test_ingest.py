"""POST /WebService.php over real HTTP, with each store: the installer's events are stored as
sent (text unescaped, profile names replaced, no sender address), a replay once, and hostile
bodies are refused with their status, store nothing, and leave the service serving."""

import sqlite3
import time

from service_harness import SOAP_ACTION, event_body, mac_for, new_txnid

GOOD = event_body("Installer started")
BOMB = (b'<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">'
        + b"".join(b'<!ENTITY lol%d "%s">' % (i, (b"&lol%d;" % (i - 1) if i > 1 else b"&lol;") * 10) for i in range(1, 10))
        + b"]>" + GOOD.replace(b"Installer started", b"&lol9;"))


def hostile_cases():
    """(name, body, extra headers, expected status)."""
    txnid = new_txnid()
    return [
        ("wrong mac", event_body("Installer started", txnid=txnid, mac=mac_for(txnid, "another key")), {}, 403),
        ("10 MB body", GOOD + b" " * (10 * 1024 * 1024), {}, 413),
        ("category of 100 KB", event_body("x" * 100 * 1024), {}, 413),
        ("truncated XML", GOOD[:-30], {}, 400),
        ("DTD entity bomb", BOMB, {}, 400),
        ("invalid UTF-8", GOOD.replace(b"Installer started", b"Installer \xc3\x28 started"), {}, 400),
        ("wrong SOAP action", GOOD, {"SOAPAction": '"urn:EventsTrackerOtherAction"'}, 400),
        ("no SOAP action", GOOD, {"SOAPAction": None}, 400),
        ("missing mac", event_body("Installer started", omit=("mac",)), {}, 400),
        ("missing txnid", event_body("Installer started", omit=("txnid",)), {}, 400),
        ("missing category and data", event_body("Installer started", omit=("category", "data")), {}, 400),
        ("not XML at all", b"category=Installer+started&data=", {"Content-Type": "application/x-www-form-urlencoded"}, 400),
    ]


def test_hostile_bodies_are_refused_with_their_status_and_store_nothing(store, start_service):
    service = start_service(store)
    answers = {name: service.post(body, headers)[0] for name, body, headers, _ in hostile_cases()}

    assert answers == {name: status for name, _, _, status in hostile_cases()}
    assert store.rows() == []
    # Unharmed: still serving, and the next event is stored.
    assert service.running
    status, txnid = service.send_event("Installer started")
    assert status == 200
    assert store.txnids() == [txnid]


def test_events_are_stored_as_sent_and_a_replay_only_once(store, start_service):
    service = start_service(store)
    sent = [
        ("Installer started", ""),
        ("Exception", "Robert'); DROP TABLE events; -- \" ' \\ %s $1"),
        ("Exception", "Access to C:\\Users\\Jane Doe\\AppData\\Local\\Temp\\4F2A was denied. <b>&amp;</b> \ufffd €"),
        ("Windows Version", "Windows 7 x64 (4 cores) Service Pack 1.0"),
    ]
    before = int(time.time())
    txnids = []
    for category, data in sent:
        status, txnid = service.send_event(category, data)
        assert status == 200, (category, data)
        txnids.append(txnid)
    # The installer never repeats a txnid: the same request again is a replay.
    assert service.post(event_body("Installer started", txnid=txnids[0]))[0] == 200
    after = int(time.time())

    rows = store.rows()
    assert [row[1:] for row in rows] == [
        ("Lantern Rise", "Installer started", "", txnids[0]),
        ("Lantern Rise", "Exception", "Robert'); DROP TABLE events; -- \" ' \\ %s $1", txnids[1]),
        ("Lantern Rise", "Exception",
         "Access to C:\\Users\\<user>\\AppData\\Local\\Temp\\4F2A was denied. <b>&amp;</b> \ufffd €", txnids[2]),
        ("Lantern Rise", "Windows Version", "Windows 7 x64 (4 cores) Service Pack 1.0", txnids[3]),
    ]
    assert all(before <= row[0] <= after for row in rows)


def test_answers_on_one_kept_alive_connection_and_after_a_refusal_a_fresh_one(sqlite_store, start_service):
    service = start_service(sqlite_store)
    connection = service.connection()
    headers = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": SOAP_ACTION}
    for _ in range(3):
        connection.request("POST", "/WebService.php", body=event_body("Installer started"), headers=headers)
        response = connection.getresponse()
        assert (response.status, response.getheader("Connection")) == (200, None)
        assert b"AddEventResponse" in response.read()
    connection.request("POST", "/WebService.php", body=b"<broken", headers=headers)
    response = connection.getresponse()
    assert (response.status, response.getheader("Connection")) == (400, "close")
    response.read()
    connection.close()
    assert len(sqlite_store.rows()) == 3


def test_two_instances_share_one_postgresql_database(new_store, start_service):
    shared = new_store("postgresql")
    first, second = start_service(shared), start_service(shared)   # both make the schema at start
    status, txnid = first.send_event("Installer started")
    assert status == 200
    assert second.post(event_body("Installer started", txnid=txnid))[0] == 200   # a replay through the other
    assert second.send_event("Installer exited")[0] == 200
    assert [row[2] for row in shared.rows()] == ["Installer started", "Installer exited"]


def test_events_past_the_retention_period_are_deleted(sqlite_store, start_service):
    service = start_service(sqlite_store)
    assert service.send_event("Installer started")[0] == 200
    service.stop()
    with sqlite3.connect(sqlite_store.url[len("sqlite://"):]) as connection:
        connection.execute("INSERT INTO events (received, source, category, data, txnid) VALUES (?, 'Lantern Rise', "
                           "'Installer started', '', '00000000000000000001')", (int(time.time()) - 31 * 86400,))
    start_service(sqlite_store, "--retention-days", "30")
    assert len(sqlite_store.rows()) == 1 and sqlite_store.txnids()[0] != "00000000000000000001"
