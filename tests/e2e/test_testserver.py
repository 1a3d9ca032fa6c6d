"""The test server and the event checker, exercised as WinINet uses them: through the proxy (and,
for the simulated link and the hosts file, without one)."""

import base64
import dataclasses
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

import hosts_file
from soap_events import EVENTS_HOST, build_event_body, check_event_request, check_event_requests, mac_for
from testserver import SOAP_RESPONSE, Fault, Link, RecordedRequest, TestServer
from tls_certificates import certificates_in

HERE = os.path.dirname(os.path.abspath(__file__))
DOCROOT = os.path.join(HERE, "docroot")
CLICKONCE = "http://download.kelvara.example/software/lantern-rise/clickonce"
APP_MANIFEST_URL = CLICKONCE + "/Application%20Files/LanternRise_1_0_0_0/LanternRise.exe.manifest"
APP_MANIFEST_FILE = os.path.join(DOCROOT, "download.kelvara.example", "software", "lantern-rise", "clickonce",
                                 "Application Files", "LanternRise_1_0_0_0", "LanternRise.exe.manifest")
EVENTS_URL = f"http://{EVENTS_HOST}:80/WebService.php"
TXNID = "0123456789ABCDEF0123"


@pytest.fixture
def server():
    with TestServer(DOCROOT) as running:
        yield running


def fetch(server, url, headers=None, timeout=10):
    """GET through the proxy on a connection of its own: (status, headers, body); a body cut
    short is returned as far as it came."""
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    try:
        connection.request("GET", url, headers=headers or {})
        response = connection.getresponse()
        try:
            body = response.read()
        except http.client.IncompleteRead as incomplete:
            body = incomplete.partial
        return response.status, response.headers, body
    finally:
        connection.close()


def event_headers(body: bytes) -> dict:
    return {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"urn:EventsTrackerAction"',
            "Accept-Encoding": "identity", "User-Agent": "Kelvara Events Tracker", "Host": EVENTS_HOST,
            "Content-Length": str(len(body))}


def post_event(server, category, data, txnid=TXNID, timeout=10):
    body = build_event_body(category, data, txnid, mac_for(txnid))
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    try:
        connection.putrequest("POST", EVENTS_URL, skip_host=True, skip_accept_encoding=True)
        for name, value in event_headers(body).items():
            connection.putheader(name, value)
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()


def recorded_event(body: bytes, header_overrides=None, extra_lines=()) -> RecordedRequest:
    headers = dict(event_headers(body), **(header_overrides or {}))
    lines = [f"{name}: {value}" for name, value in headers.items() if value is not None] + list(extra_lines)
    return RecordedRequest("POST", EVENTS_URL, "HTTP/1.1", "", EVENTS_HOST, 80, "/WebService.php", lines, body, 0.0)


# --- serving files ------------------------------------------------------------------------------

@pytest.mark.parametrize("url, status, expected_file", [
    (APP_MANIFEST_URL, 200, APP_MANIFEST_FILE),  # percent-encoded space in the path
    (CLICKONCE + "/missing.deploy", 404, None),
    ("http://download.kelvara.example/../../etc/passwd", 404, None),
    ("http://unknown.example/software/lantern-rise/clickonce/KelvaraLanternRise.application", 404, None),
])
def test_serves_files_per_host_from_the_document_root(server, url, status, expected_file):
    code, headers, body = fetch(server, url)
    assert code == status
    assert headers["Content-Length"] == str(len(body))
    if expected_file:
        with open(expected_file, "rb") as stream:
            assert body == stream.read()
    else:
        assert body.startswith(b"<html>") and b"404" in body


def test_extra_document_roots_are_searched_in_order_after_the_main_one(tmp_path):
    def put(folder, path, content):
        target = tmp_path / folder / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)

    certificate = "download.kelvara.example/software/prerequisites/kelvaraca-x509.cer"
    put("first", certificate, b"shadowed by the main root")
    put("first", "download.kelvara.example/p/a.exe", b"from the first")
    put("second", "download.kelvara.example/p/a.exe", b"shadowed by the first")
    put("second", "download.microsoft.com/p/b.exe", b"from the second")
    put("", "download.microsoft.com/outside.exe", b"not in any root")
    with open(os.path.join(DOCROOT, *certificate.split("/")), "rb") as stream:
        main_certificate = stream.read()
    roots = [str(tmp_path / "first"), str(tmp_path / "missing"), str(tmp_path / "second")]
    with TestServer(DOCROOT, extra_docroots=roots) as server:
        answers = {url: fetch(server, url)[::2] for url in (
            "http://" + certificate, "http://download.kelvara.example/p/a.exe", "http://download.microsoft.com/p/b.exe",
            "http://download.kelvara.example/p/b.exe", "http://download.microsoft.com/p/../../../download.microsoft.com/outside.exe")}
    assert [(status, body if status == 200 else None) for status, body in answers.values()] == [
        (200, main_certificate), (200, b"from the first"), (200, b"from the second"), (404, None), (404, None)]


def test_keeps_connections_alive_and_records_requests_in_order(server):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    paths = ["/software/prerequisites/kelvaraca-x509.cer", "/software/lantern-rise/clickonce/KelvaraLanternRise.application"]
    sockets = []
    for path in paths:
        connection.request("GET", f"http://download.kelvara.example:80{path}", headers={"User-Agent": "probe"})
        response = connection.getresponse()
        assert response.status == 200 and response.getheader("Connection") == "keep-alive"
        response.read()
        sockets.append(connection.sock)
    connection.close()
    assert sockets[0] is sockets[1], "the second request needed a new connection"
    recorded = server.requests
    assert [request.path for request in recorded] == paths
    assert recorded[0].url == "http://download.kelvara.example" + paths[0]
    assert recorded[0].request_line == f"GET http://download.kelvara.example:80{paths[0]} HTTP/1.1"
    assert recorded[0].header("user-agent") == "probe"


# --- the event service and the event checker ----------------------------------------------------

def test_answers_events_and_parses_them_with_entities_unescaped(server):
    # Tab, CR and LF are allowed in XML: kept as sent, though a parser reads CR LF as LF.
    data = 'Can not parse <manifest> & "retry"\r\n\tcontrol \ufffd'
    status, content_type, body = post_event(server, "Exception", data)
    assert (status, content_type, body) == (200, "text/xml; charset=utf-8", SOAP_RESPONSE)
    [request] = server.event_requests()
    assert b"Can not parse &lt;manifest&gt; &amp; \"retry\"\r\n\tcontrol \xef\xbf\xbd" in request.body
    event = check_event_request(request)
    assert (event.source, event.category, event.data, event.txnid) == ("Lantern Rise", "Exception", data, TXNID)
    assert server.events() == [event]
    assert [name for name, _ in request.headers] == list(event_headers(request.body))


def _replace_once(text: bytes, old: bytes, new: bytes) -> bytes:
    assert old in text
    return text.replace(old, new, 1)


GOOD_BODY = build_event_body("Installer started", "", TXNID, mac_for(TXNID))


@pytest.mark.parametrize("body, header_overrides, extra_lines", [
    pytest.param(_replace_once(GOOD_BODY, mac_for(TXNID).encode(), b"0" * 40), None, (), id="wrong mac"),
    pytest.param(build_event_body("c", "", TXNID.lower(), mac_for(TXNID.lower())), None, (), id="lowercase txnid"),
    pytest.param(build_event_body("c", "", TXNID[:19], mac_for(TXNID[:19])), None, (), id="short txnid"),
    pytest.param(_replace_once(GOOD_BODY, b"<data xsi:type=\"xsd:string\"></data>",
                               b"<data xsi:type=\"xsd:string\">a & b</data>"), None, (), id="unescaped ampersand"),
    pytest.param(_replace_once(GOOD_BODY, b"<data xsi:type=\"xsd:string\"></data>",
                               b"<data xsi:type=\"xsd:string\">a > b</data>"), None, (), id="unescaped greater-than"),
    # Characters XML 1.0 forbids, which a strict parser rejects: a control character, U+FFFF,
    # and a lone surrogate (U+D800 as UTF-8 would write it, were it allowed).
    *(pytest.param(_replace_once(GOOD_BODY, b"<data xsi:type=\"xsd:string\"></data>",
                                 b"<data xsi:type=\"xsd:string\">a" + forbidden + b"b</data>"), None, (), id=name)
      for name, forbidden in [("control character", b"\x01"), ("U+FFFF", b"\xef\xbf\xbf"),
                              ("lone surrogate", b"\xed\xa0\x80")]),
    pytest.param(b"\xef\xbb\xbf" + GOOD_BODY, None, (), id="byte-order mark"),
    pytest.param(_replace_once(GOOD_BODY, b"><s:Body", b">\n<s:Body"), None, (), id="white space"),
    pytest.param(_replace_once(GOOD_BODY, b"Lantern Rise", b"Lantern"), None, (), id="wrong source"),
    pytest.param(GOOD_BODY, {"SOAPAction": "urn:EventsTrackerAction"}, (), id="unquoted SOAPAction"),
    pytest.param(GOOD_BODY, {"Content-Type": "text/xml"}, (), id="no charset"),
    pytest.param(GOOD_BODY, {"Accept-Encoding": None}, (), id="no Accept-Encoding"),
    pytest.param(GOOD_BODY, {"User-Agent": "Lantern Rise Installer"}, (), id="wrong user agent"),
    pytest.param(GOOD_BODY, {"Content-Length": "1"}, (), id="wrong length"),
    pytest.param(GOOD_BODY, None, ("Content-Type: text/xml; charset=utf-8",), id="header sent twice"),
])
def test_event_checker_rejects_every_deviation(body, header_overrides, extra_lines):
    check_event_request(recorded_event(GOOD_BODY))  # the unmodified request passes
    with pytest.raises((AssertionError, ValueError)):
        check_event_request(recorded_event(body, header_overrides, extra_lines))


def test_event_checker_rejects_a_repeated_txnid():
    with pytest.raises(AssertionError, match="repeated txnid"):
        check_event_requests([recorded_event(GOOD_BODY), recorded_event(GOOD_BODY)])


# --- faults -------------------------------------------------------------------------------------

def test_error_status_applies_the_given_number_of_times(server):
    server.set_fault(APP_MANIFEST_URL, Fault(status=404, body=b"gone", times=2))
    answers = [fetch(server, APP_MANIFEST_URL)[::2] for _ in range(3)]
    assert answers[:2] == [(404, b"gone")] * 2
    assert answers[2][0] == 200


def test_delay_holds_the_answer(server):
    server.set_fault(APP_MANIFEST_URL, Fault(delay=1.0))
    started = time.monotonic()
    assert fetch(server, APP_MANIFEST_URL)[0] == 200
    assert time.monotonic() - started >= 1.0


def test_drop_after_sends_the_real_length_and_part_of_the_body(server):
    server.set_fault(APP_MANIFEST_URL, Fault(drop_after=100))
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    connection.request("GET", APP_MANIFEST_URL)
    response = connection.getresponse()
    assert int(response.getheader("Content-Length")) == os.path.getsize(APP_MANIFEST_FILE)
    with pytest.raises(http.client.IncompleteRead) as incomplete:
        response.read()
    assert len(incomplete.value.partial) == 100
    connection.close()


def test_trickle_sends_the_headers_at_once_and_the_body_at_the_given_rate(server):
    size = os.path.getsize(APP_MANIFEST_FILE)
    server.set_fault(APP_MANIFEST_URL, Fault(trickle=size / 1.5))
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    started = time.monotonic()
    connection.request("GET", APP_MANIFEST_URL)
    response = connection.getresponse()
    headers_after = time.monotonic() - started
    body = response.read()
    body_after = time.monotonic() - started
    connection.close()
    assert response.status == 200 and int(response.getheader("Content-Length")) == size
    assert body == open(APP_MANIFEST_FILE, "rb").read()
    assert headers_after < 0.5 and 1.2 <= body_after <= 3.0, (headers_after, body_after)


def test_hang_after_sends_part_of_the_body_then_holds_the_connection_silently(server):
    server.set_fault(APP_MANIFEST_URL, Fault(hang_after=100, trickle=1000))
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=1.5)
    connection.request("GET", APP_MANIFEST_URL)
    response = connection.getresponse()
    assert int(response.getheader("Content-Length")) == os.path.getsize(APP_MANIFEST_FILE)
    received, ending = b"", "closed"
    try:
        while chunk := response.read1(65536):
            received += chunk
    except socket.timeout:
        ending = "silence"
    assert (received, ending) == (open(APP_MANIFEST_FILE, "rb").read()[:100], "silence")
    assert [request.answered_at for request in server.requests] == [None]
    connection.close()


def test_without_content_length_the_body_ends_with_the_connection(server):
    server.set_fault(APP_MANIFEST_URL, Fault(no_content_length=True))
    status, headers, body = fetch(server, APP_MANIFEST_URL)
    assert status == 200 and headers["Content-Length"] is None and headers["Connection"] == "close"
    assert body == open(APP_MANIFEST_FILE, "rb").read()


def test_hung_and_black_holed_requests_do_not_block_others_and_end_with_the_server():
    server = TestServer(DOCROOT).start()
    server.set_fault(APP_MANIFEST_URL, Fault(hang=True))
    server.blackhole_events()
    outcomes = {}

    def attempt(name, call):
        try:
            outcomes[name] = call()
        except (OSError, http.client.HTTPException) as error:
            outcomes[name] = error

    hung = [threading.Thread(target=attempt, args=("file", lambda: fetch(server, APP_MANIFEST_URL, timeout=30))),
            threading.Thread(target=attempt, args=("event", lambda: post_event(server, "Installer started", "",
                                                                                timeout=30)))]
    for thread in hung:
        thread.start()
    assert server.wait_for(lambda: len(server.requests) == 2, timeout=10)
    assert server.categories() == ["Installer started"]  # read and recorded, not answered

    others = [threading.Thread(target=attempt, args=(f"other{i}", lambda: fetch(server, CLICKONCE + "/KelvaraLanternRise.application")))
              for i in range(20)]
    for thread in others:
        thread.start()
    for thread in others:
        thread.join(10)
    assert all(outcomes[f"other{i}"][0] == 200 for i in range(20))
    assert "file" not in outcomes and "event" not in outcomes

    started = time.monotonic()
    server.stop()
    for thread in hung:
        thread.join(10)
    assert time.monotonic() - started < 5
    assert isinstance(outcomes["file"], Exception) and isinstance(outcomes["event"], Exception)


# --- redirects, ranges, cut and corrupted answers -----------------------------------------------

def test_redirect_answers_its_status_and_location_without_a_body(server):
    target = CLICKONCE + "/moved.application"
    server.set_fault(APP_MANIFEST_URL, Fault(status=308, location=target))
    server.set_fault(target, Fault(location="https://download.kelvara.example/x"))
    status, headers, body = fetch(server, APP_MANIFEST_URL)
    assert (status, headers["Location"], body) == (308, target, b"")
    status, headers, _ = fetch(server, target)
    assert (status, headers["Location"]) == (302, "https://download.kelvara.example/x")  # 302 unless told


APP_MANIFEST_BYTES = open(APP_MANIFEST_FILE, "rb").read()
SIZE = len(APP_MANIFEST_BYTES)


def validators(server):
    _, headers, _ = fetch(server, APP_MANIFEST_URL)
    return headers["ETag"], headers["Last-Modified"]


@pytest.mark.parametrize("range_header, if_range, status, part, content_range", [
    ("bytes=100-", None, 206, slice(100, None), f"bytes 100-{SIZE - 1}/{SIZE}"),
    ("bytes=10-19", None, 206, slice(10, 20), f"bytes 10-19/{SIZE}"),
    ("bytes=-5", None, 206, slice(SIZE - 5, None), f"bytes {SIZE - 5}-{SIZE - 1}/{SIZE}"),
    ("bytes=100-", "etag", 206, slice(100, None), f"bytes 100-{SIZE - 1}/{SIZE}"),
    ("bytes=100-", "last-modified", 206, slice(100, None), f"bytes 100-{SIZE - 1}/{SIZE}"),
    ("bytes=100-", '"another"', 200, slice(None), None),
    (f"bytes={SIZE}-", None, 416, slice(0), f"bytes */{SIZE}"),
    ("bytes=0-1,5-6", None, 200, slice(None), None),
])
def test_range_and_if_range_answer_a_part_the_whole_file_or_416(server, range_header, if_range, status, part,
                                                                 content_range):
    etag, last_modified = validators(server)
    headers = {"Range": range_header}
    if if_range:
        headers["If-Range"] = {"etag": etag, "last-modified": last_modified}.get(if_range, if_range)
    answer, answer_headers, body = fetch(server, APP_MANIFEST_URL, headers)
    assert (answer, body, answer_headers["Content-Range"]) == (status, APP_MANIFEST_BYTES[part], content_range)
    assert answer_headers["ETag"] == etag and answer_headers["Accept-Ranges"] == "bytes"


def test_a_file_that_changes_gets_another_etag_and_a_server_may_ignore_ranges(server, tmp_path):
    folder = tmp_path / "download.kelvara.example"
    folder.mkdir()
    (folder / "f.bin").write_bytes(b"first")
    url = "http://download.kelvara.example/f.bin"
    with TestServer(str(tmp_path)) as own:
        etag = fetch(own, url)[1]["ETag"]
        os.utime(folder / "f.bin", ns=(0, 1_000_000_000))
        assert fetch(own, url, {"Range": "bytes=1-", "If-Range": etag})[::2] == (200, b"first")
        assert fetch(own, url, {"Range": "bytes=1-"})[::2] == (206, b"irst")
        own.ignore_ranges = True
        assert fetch(own, url, {"Range": "bytes=1-"})[::2] == (200, b"first")


def test_cut_answers_let_a_client_resume_to_the_whole_file(server):
    server.cut_after = 700
    received = b""
    while len(received) < SIZE:
        status, _, body = fetch(server, APP_MANIFEST_URL,
                                           {"Range": f"bytes={len(received)}-"} if received else {})
        assert status == (206 if received else 200) and 0 < len(body) <= 700
        received += body
    assert received == APP_MANIFEST_BYTES
    assert server.wait_for_answers(timeout=10)  # the client may have the bytes before the server notes them
    sent = [request.body_bytes_sent for request in server.requests]
    assert sum(sent) == SIZE and all(count == 700 for count in sent[:-1])


def test_corrupt_changes_one_byte_of_the_first_answer_only(server):
    server.set_fault(APP_MANIFEST_URL, Fault(corrupt=True, times=1))
    first, second = fetch(server, APP_MANIFEST_URL)[2], fetch(server, APP_MANIFEST_URL)[2]
    assert len(first) == SIZE and sum(a != b for a, b in zip(first, APP_MANIFEST_BYTES)) == 1
    assert second == APP_MANIFEST_BYTES


# --- TLS and the proxy's login ------------------------------------------------------------------

@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return certificates_in(str(tmp_path_factory.mktemp("tls")))


@pytest.fixture
def tls_server(certificates):
    with TestServer(DOCROOT, tls=certificates, tls_port=0) as running:
        yield running


def https_get(server, certificates, url, via_proxy=True, proxy_login=None):
    """GET of an https URL, the test CA trusted: through a CONNECT tunnel or on the server's
    TLS port, as to the host itself (SNI and name check included). (status, body)."""
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=certificates.ca_pem)
    if via_proxy:
        connection = http.client.HTTPSConnection("127.0.0.1", server.port, context=context, timeout=10)
        headers = {"Proxy-Authorization": "Basic " + base64.b64encode(":".join(proxy_login).encode()).decode()
                   } if proxy_login else None
        connection.set_tunnel(parts.hostname, 443, headers=headers)
    else:
        connection = http.client.HTTPSConnection(parts.hostname, 443, context=context, timeout=10)
        connection._create_connection = lambda _, *args, **kwargs: socket.create_connection(
            ("127.0.0.1", server.tls_port), *args, **kwargs)
    try:
        connection.request("GET", parts.path or "/")
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


@pytest.mark.parametrize("via_proxy", [True, False], ids=["through CONNECT", "on the TLS port"])
def test_serves_https_with_the_certificate_each_host_is_given(tls_server, certificates, via_proxy):
    url = APP_MANIFEST_URL.replace("http://", "https://")
    assert https_get(tls_server, certificates, url, via_proxy) == (200, APP_MANIFEST_BYTES)
    [request] = [request for request in tls_server.requests if request.method == "GET"]
    assert (request.scheme, request.url, request.port) == ("https", url, 443)
    failures = {"untrusted": "self-signed certificate in certificate chain", "wrong-name": "Hostname mismatch",
                "expired": "certificate has expired"}
    for kind, reason in failures.items():
        tls_server.set_certificate("download.kelvara.example", kind)
        with pytest.raises(ssl.SSLCertVerificationError, match=reason):
            https_get(tls_server, certificates, url, via_proxy)
    assert tls_server.wait_for(lambda: tls_server.tls_handshake_failures == len(failures), timeout=5)
    tls_server.set_certificate("download.kelvara.example", "trusted")
    assert https_get(tls_server, certificates, url, via_proxy)[0] == 200


def test_https_faults_are_their_own(tls_server, certificates):
    https_url = APP_MANIFEST_URL.replace("http://", "https://")
    tls_server.set_fault(https_url, Fault(status=307, location=APP_MANIFEST_URL))
    assert https_get(tls_server, certificates, https_url)[0] == 307
    assert fetch(tls_server, APP_MANIFEST_URL)[0] == 200


def test_proxy_asks_for_its_login_and_notes_what_came(tls_server, certificates):
    tls_server.require_proxy_login("ada", "s3cret", realm="corp")
    status, headers, _ = fetch(tls_server, APP_MANIFEST_URL)
    assert (status, headers["Proxy-Authenticate"]) == (407, 'Basic realm="corp"')
    wrong = {"Proxy-Authorization": "Basic " + base64.b64encode(b"ada:guess").decode()}
    right = {"Proxy-Authorization": "Basic " + base64.b64encode(b"ada:s3cret").decode()}
    assert fetch(tls_server, APP_MANIFEST_URL, wrong)[0] == 407
    assert fetch(tls_server, APP_MANIFEST_URL, right)[::2] == (200, APP_MANIFEST_BYTES)
    with pytest.raises(OSError, match="407"):
        https_get(tls_server, certificates, APP_MANIFEST_URL.replace("http://", "https://"))
    assert https_get(tls_server, certificates, APP_MANIFEST_URL.replace("http://", "https://"),
                     proxy_login=("ada", "s3cret"))[0] == 200  # the tunnel's request is not asked again
    assert post_event(tls_server, "Installer started", "")[0] == 407

    assert [(r.method, r.proxy_login, r.refused_by_proxy) for r in tls_server.requests] == [
        ("GET", None, True), ("GET", ("ada", "guess"), True), ("GET", ("ada", "s3cret"), False),
        ("CONNECT", None, True), ("CONNECT", ("ada", "s3cret"), False), ("GET", None, False),
        ("POST", None, True)]
    assert len(tls_server.proxy_refusals()) == 4
    assert tls_server.event_requests() == []  # the refused one never reached the service


# --- the simulated link -------------------------------------------------------------------------

# Slack for a machine shared with other work: sleeps end late, never early.
LATE = 0.15


def get(connection, url):
    connection.request("GET", url)
    response = connection.getresponse()
    assert response.status == 200
    return response.read()


def test_a_round_trip_is_paid_per_new_connection_and_per_request():
    with TestServer(DOCROOT, rtt=200) as server:
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        durations = []
        for _ in range(2):
            started = time.monotonic()
            get(connection, APP_MANIFEST_URL)
            durations.append(time.monotonic() - started)
        connection.close()
        assert server.wait_for_answers(timeout=10)
        first, second = server.requests
    assert 0.4 <= durations[0] < 0.4 + LATE  # handshake, then the request
    assert 0.2 <= durations[1] < 0.2 + LATE  # the kept-alive connection: the request only
    assert 0.2 <= first.received_at - first.connected_at < 0.2 + LATE
    assert all(0.2 <= request.answered_at - request.received_at < 0.2 + LATE for request in (first, second))


@pytest.fixture
def big_files(tmp_path):
    """Two files of 1 MB under download.kelvara.example/big/."""
    folder = tmp_path / "download.kelvara.example" / "big"
    folder.mkdir(parents=True)
    for name in ("a.bin", "b.bin"):
        (folder / name).write_bytes(os.urandom(1_000_000))
    return str(tmp_path)


def timed_fetches(server, urls):
    """Fetches the URLs at once, each on its own connection; the seconds each took."""
    durations = {}

    def fetch_one(url):
        started = time.monotonic()
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        assert len(get(connection, url)) == 1_000_000
        connection.close()
        durations[url] = time.monotonic() - started

    threads = [threading.Thread(target=fetch_one, args=(url,)) for url in urls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    return [durations[url] for url in urls]


def test_the_bandwidth_is_shared_by_parallel_transfers(big_files):
    urls = ["http://download.kelvara.example/big/a.bin", "http://download.kelvara.example/big/b.bin"]
    with TestServer(big_files, bandwidth=16) as server:  # 2 MB/s
        [alone] = timed_fetches(server, urls[:1])
        side_by_side = timed_fetches(server, urls)
    burst = Link.BURST_BYTES / 2e6  # seconds the bucket's depth saves
    assert 0.5 - burst <= alone < 0.5 + LATE
    for seconds in side_by_side:  # each gets about half: both end when 2 MB have crossed
        assert 1.0 - burst <= seconds < 1.0 + LATE


def test_each_request_names_its_connection(server):
    first = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    get(first, APP_MANIFEST_URL)
    get(first, APP_MANIFEST_URL)
    second = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    get(second, APP_MANIFEST_URL)
    with socket.create_connection(("127.0.0.1", server.port)):
        assert server.wait_for(lambda: server.connection_count == 3, timeout=10)  # counted without a request
    get(first, APP_MANIFEST_URL)
    first.close()
    second.close()
    assert server.wait_for_answers(timeout=10)
    recorded = server.requests
    assert [request.connection_id for request in recorded] == [1, 1, 2, 1]
    assert recorded[0].connected_at == recorded[1].connected_at < recorded[2].connected_at
    assert all(request.received_at <= request.answered_at for request in recorded)


# --- resolving the built-in hosts without a proxy -----------------------------------------------

def test_hosts_file_is_bound_only_in_a_mount_namespace_of_our_own(tmp_path):
    with pytest.raises(RuntimeError, match="mount namespace of its own"):
        with hosts_file.built_in_hosts_resolved(str(tmp_path)):
            pass
    if not shutil.which("unshare") or os.geteuid() != 0:
        pytest.skip("needs root and unshare for a mount namespace")
    with open("/etc/hosts", encoding="utf-8") as stream:
        outer = stream.read()
    probe = (
        "import socket, sys; sys.path.insert(0, %r); import hosts_file\n"
        "hosts_file.run_in_own_mount_namespace()\n"
        "with hosts_file.built_in_hosts_resolved(%r):\n"
        "    print(*[socket.gethostbyname(host) for host in hosts_file.BUILT_IN_HOSTS])\n"
        "    print(open('/etc/hosts').read().startswith(%r))\n"
    ) % (HERE, str(tmp_path), outer)
    (tmp_path / "probe.py").write_text(probe)  # a file: the program runs again in the new namespace
    result = subprocess.run([sys.executable, str(tmp_path / "probe.py")], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["127.0.0.1"] * 3 + ["True"]  # the host's lines are kept
    with open("/etc/hosts", encoding="utf-8") as stream:
        assert stream.read() == outer


# --- standalone mode ----------------------------------------------------------------------------

def test_standalone_mode_prints_events_and_reads_faults(tmp_path, certificates):
    extra = tmp_path / "packages" / "download.microsoft.com"
    extra.mkdir(parents=True)
    (extra / "package.exe").write_bytes(b"MZ package")
    faults = tmp_path / "faults.json"
    faults.write_text(json.dumps({"faults": [{"url": APP_MANIFEST_URL, "status": 503, "body": "busy"}]}))
    log = tmp_path / "events.log"
    process = subprocess.Popen([sys.executable, os.path.join(HERE, "testserver.py"), "--port", "0", "--docroot",
                                DOCROOT, "--extra-docroot", str(tmp_path / "none"), "--extra-docroot",
                                str(tmp_path / "packages"), "--faults", str(faults), "--events-log", str(log),
                                "--rtt", "100", "--bandwidth", "1000", "--tls-folder", certificates.folder,
                                "--tls-port", "0"],
                               stdout=subprocess.PIPE, text=True)
    try:
        first_line, tls_line = process.stdout.readline(), process.stdout.readline()
        assert first_line.startswith("Test server listening on 127.0.0.1:") and tls_line.startswith("TLS on 127.0.0.1:")
        port, tls_port = int(first_line.rsplit(":", 1)[1]), int(tls_line.rsplit(":", 1)[1])
        probe = dataclasses.make_dataclass("Probe", [("port", int), ("tls_port", int)])(port, tls_port)
        assert https_get(probe, certificates, "https://download.microsoft.com/package.exe", via_proxy=False) == (
            200, b"MZ package")
        started = time.monotonic()
        assert fetch(probe, APP_MANIFEST_URL)[::2] == (503, b"busy")
        assert time.monotonic() - started >= 0.2  # a new connection and a request over the slow link
        assert fetch(probe, "http://download.microsoft.com/package.exe")[::2] == (200, b"MZ package")
        assert post_event(probe, "Memory Amount", "4096 MB")[0] == 200
        assert process.stdout.readline() == "Memory Amount | 4096 MB\n"
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=10) == 0
    assert log.read_text() == "Memory Amount | 4096 MB\n"
