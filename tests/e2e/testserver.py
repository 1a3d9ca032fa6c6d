#!/usr/bin/env python3
"""Stand-in for every server the installer talks to.

An HTTP/1.1 forward proxy on 127.0.0.1: the installer's WinINet is pointed at it through the
prefix's proxy setting and sends absolute URIs ("GET http://host:80/path HTTP/1.1"). Each host
is served from <docroot>/<host>/, then from the same folder of each extra document root in
turn (the build's tree of prerequisite packages is one), the event service is answered on
events.kelvara.example/WebService.php, every request is recorded, and faults can be injected
per URL. Python standard library only, so the demo needs nothing beyond python3.

It can also stand in for a wide-area link (see Link): a round trip paid per new connection and
per request, and one bandwidth shared by all connections. Each recorded request names its
connection, so a test can count connections.

Given the test certificates (tls_certificates.py) it serves HTTPS too: through the proxy
(CONNECT host:443, then TLS inside the tunnel) and on a TLS port of its own for clients that
come as to a server (port 443 when the built-in hosts resolve to loopback, see hosts_file.py).
Each host's certificate can be swapped for an untrusted, wrongly named or expired one. The proxy
can ask for a Basic login (407). Files are served with ETag and Last-Modified and answer
Range and If-Range requests (206, 416).

Standalone: testserver.py --port N --docroot DIR [--extra-docroot DIR ...] [--faults FILE] [--events-log FILE]
                          [--rtt MS] [--bandwidth MBIT] [--tls-folder DIR [--tls-port N]]
                          [--proxy-login USER:PASSWORD]
"""

import argparse
import base64
import binascii
import dataclasses
import email.utils
import json
import mimetypes
import os
import re
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union
from urllib.parse import unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soap_events import EVENTS_HOST, EVENTS_PATH, Event, EventParseError, parse_event_body  # noqa: E402
from tls_certificates import KINDS as CERTIFICATE_KINDS, TlsCertificates, certificates_in  # noqa: E402

SOAP_RESPONSE = (
    b'<?xml version="1.0" encoding="utf-8"?>'
    b'<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
    b'<q1:AddEventResponse xmlns:q1="urn:EventsTracker"><return>OK</return></q1:AddEventResponse>'
    b"</s:Body></s:Envelope>"
)
_CONTENT_TYPES = {
    ".application": "application/x-ms-application",
    ".manifest": "application/x-ms-manifest",
    ".deploy": "application/octet-stream",
    ".cer": "application/x-x509-ca-cert",
    ".exe": "application/octet-stream",
}
_REASONS = {200: "OK", 206: "Partial Content", 301: "Moved Permanently", 302: "Found", 303: "See Other",
            307: "Temporary Redirect", 308: "Permanent Redirect", 400: "Bad Request", 404: "Not Found",
            405: "Method Not Allowed", 407: "Proxy Authentication Required", 416: "Range Not Satisfiable",
            500: "Internal Server Error", 503: "Service Unavailable"}
_DEFAULT_PORTS = {"http": 80, "https": 443}
PROXY_REALM = "Fetchwright Test Proxy"
_MAX_LINE = 65536


def url_key(url: str) -> Tuple[str, int, str]:
    """(host, port, decoded path) of an absolute http or https URL: what faults are matched on
    (an https URL has port 443 unless it names another)."""
    parts = urlsplit(url)
    if parts.scheme not in _DEFAULT_PORTS or not parts.hostname:
        raise ValueError(f"not an absolute http or https URL: {url!r}")
    return parts.hostname.lower(), parts.port or _DEFAULT_PORTS[parts.scheme], unquote(parts.path or "/")


@dataclass
class Fault:
    """How to misbehave for one URL. Several fields combine (a delay, then a status)."""

    status: Optional[int] = None  # answer with this status and body instead of the normal answer
    body: bytes = b""
    content_type: str = "text/html"
    delay: float = 0.0  # seconds before answering
    hang: bool = False  # never answer; the connection is held until the server stops
    drop_after: Optional[int] = None  # send the headers (real length) and this many body bytes, then close
    no_content_length: bool = False  # close-delimited body
    trickle: Optional[float] = None  # bytes per second: the body goes out in tenth-of-a-second pieces after the headers
    hang_after: Optional[int] = None  # send the headers and this many body bytes, then nothing: a transfer that stalls
    location: Optional[str] = None  # a redirect: this Location with status (302 unless given), no body
    corrupt: bool = False  # one byte in the middle of the body sent is changed (the headers stay right)
    times: Optional[int] = None  # requests it applies to before normal service resumes; None: all

    @classmethod
    def from_json(cls, entry: dict) -> "Fault":
        values = {name: entry[name] for name in cls.__dataclass_fields__ if name in entry}
        if isinstance(values.get("body"), str):
            values["body"] = values["body"].encode("utf-8")
        return cls(**values)


@dataclass
class RecordedRequest:
    method: str
    target: str  # the request-target as received
    version: str
    url: str  # absolute, normalised: http://host[:port]/path?query
    host: str
    port: int
    path: str  # percent-decoded
    header_lines: List[str]  # as received, in order, without line ends
    body: bytes
    received_at: float  # time.monotonic(), once the whole request was read
    wall_time: float = field(default_factory=time.time)
    connection_id: int = 0  # 1 for the server's first connection, 2 for the next, ...
    connected_at: float = 0.0  # time.monotonic() when its connection was accepted
    answered_at: Optional[float] = None  # time.monotonic() when the last byte of the answer was sent
    scheme: str = "http"  # "https": it came over TLS (through a CONNECT tunnel or on the TLS port)
    status: Optional[int] = None  # of the answer, once its head was sent
    body_bytes_sent: int = 0
    # Through the proxy: the Basic login it carried, (user, password), or None.
    proxy_login: Optional[Tuple[str, str]] = None
    refused_by_proxy: bool = False  # answered 407: it never reached the server behind the proxy

    @property
    def request_line(self) -> str:
        return f"{self.method} {self.target} {self.version}"

    @property
    def headers(self) -> List[Tuple[str, str]]:
        pairs = []
        for line in self.header_lines:
            name, _, value = line.partition(":")
            pairs.append((name.strip(), value.strip()))
        return pairs

    def header_values(self, name: str) -> List[str]:
        return [value for key, value in self.headers if key.lower() == name.lower()]

    def header(self, name: str, default: Optional[str] = None) -> Optional[str]:
        values = self.header_values(name)
        return values[0] if values else default

    @property
    def is_event(self) -> bool:
        """An event delivered to the event service (one the proxy refused was not)."""
        return (self.method == "POST" and self.host == EVENTS_HOST and self.path == EVENTS_PATH
                and not self.refused_by_proxy)

    def to_json(self) -> dict:
        return {
            "request_line": self.request_line,
            "header_lines": self.header_lines,
            "body": self.body.decode("utf-8", "replace"),
            "received_at": self.received_at,
            "connection_id": self.connection_id,
            "connected_at": self.connected_at,
            "answered_at": self.answered_at,
            "status": self.status,
            "body_bytes_sent": self.body_bytes_sent,
        }


class _ConnectionClosed(Exception):
    pass


class Link:
    """A wide-area link between the clients and this server, since loopback has none and the
    kernel here offers no netem: a new connection waits one round trip before its first request
    is read (the handshake), a TLS handshake one more, each request one more before its answer,
    and the answers of all connections share one bandwidth.

    The bandwidth is a token bucket: each piece sent books the link for its length after what
    is already booked and goes out when its booking ends; the bucket's depth absorbs a sender
    that wakes late, so one transfer alone still gets the whole rate."""

    BURST_BYTES = 64 * 1024
    PIECE_BYTES = 16 * 1024  # small enough that parallel transfers take turns fairly

    def __init__(self, rtt: float = 0.0, bandwidth: float = 0.0):
        """rtt in milliseconds, bandwidth in Mbit/s (0: unlimited)."""
        if rtt < 0 or bandwidth < 0:
            raise ValueError("rtt and bandwidth must not be negative")
        self.rtt_seconds = rtt / 1000.0
        self.bytes_per_second = bandwidth * 1e6 / 8
        self._lock = threading.Lock()
        self._booked_until = 0.0

    @property
    def paced(self) -> bool:
        return self.bytes_per_second > 0

    def book(self, size: int) -> float:
        """The time.monotonic() at which size more bytes have crossed the link."""
        with self._lock:
            now = time.monotonic()
            start = max(self._booked_until, now - self.BURST_BYTES / self.bytes_per_second)
            self._booked_until = start + size / self.bytes_per_second
            return self._booked_until


class TestServer:
    """The proxy. Use as a context manager or call start() and stop()."""

    __test__ = False  # not a pytest test class

    def __init__(self, docroot: str, port: int = 0,
                 on_event: Optional[Callable[[RecordedRequest], None]] = None,
                 extra_docroots: Sequence[str] = (), rtt: float = 0.0, bandwidth: float = 0.0,
                 tls: Optional[TlsCertificates] = None, tls_port: Optional[int] = None):
        """A file is looked up under docroot first, then under each of extra_docroots in order;
        an extra root that does not exist serves nothing. rtt (milliseconds) and bandwidth
        (Mbit/s, 0: unlimited) simulate a wide-area link (see Link). With tls the proxy takes
        CONNECT to port 443 and speaks TLS in the tunnel; with a tls_port as well (0: any free
        one) the server also listens for TLS there."""
        self.docroot = os.path.realpath(docroot)
        self.docroots = [self.docroot] + [os.path.realpath(root) for root in extra_docroots]
        self._requested_port = port
        self._requested_tls_port = tls_port
        self._on_event = on_event
        self._lock = threading.Condition()
        self._requests: List[RecordedRequest] = []
        self._faults: Dict[Tuple[str, int, str], Fault] = {}
        self._events_blackholed = False
        self._stopping = threading.Event()
        self._connections: set = set()
        self._connection_count = 0
        self.link = Link(rtt, bandwidth)
        self._tls = tls
        self._tls_contexts: Dict[str, ssl.SSLContext] = {}
        self._certificate_kinds: Dict[str, str] = {}
        self.tls_handshake_failures = 0
        self._proxy_login: Optional[Tuple[str, str]] = None
        self._proxy_realm = PROXY_REALM
        self.cut_after: Optional[int] = None  # every file answer ends after this many body bytes
        self.ignore_ranges = False  # Range and If-Range are never looked at: every file answer is whole (200)
        self._servers: List[socketserver.ThreadingTCPServer] = []
        self._threads: List[threading.Thread] = []

    # --- life cycle -------------------------------------------------------------------------

    def start(self) -> "TestServer":
        owner = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                owner._serve_connection(self.request, secure=self.server.secure)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True
            block_on_close = False
            request_queue_size = 128

            def __init__(self, address, secure: bool):
                self.secure = secure
                super().__init__(address, Handler)

        if self._tls is not None:
            self._tls_contexts = {kind: self._make_tls_context(kind) for kind in CERTIFICATE_KINDS}
        listeners = [(self._requested_port, False)]
        if self._requested_tls_port is not None:
            if self._tls is None:
                raise ValueError("a TLS port needs the test certificates")
            listeners.append((self._requested_tls_port, True))
        for port, secure in listeners:
            server = Server(("127.0.0.1", port), secure)
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                      name="testserver", daemon=True)
            thread.start()
            self._servers.append(server)
            self._threads.append(thread)
        return self

    @property
    def port(self) -> int:
        return self._servers[0].server_address[1]

    @property
    def tls_port(self) -> int:
        """The port on which the server speaks TLS to clients that come as to a server."""
        return self._servers[1].server_address[1]

    def stop(self) -> None:
        if not self._servers:
            return
        self._stopping.set()
        for server in self._servers:
            server.shutdown()
            server.server_close()
        with self._lock:
            held = list(self._connections)
        for connection in held:  # wakes hung answers and idle keep-alive reads
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self._threads:
            thread.join(timeout=5)
        self._servers, self._threads = [], []

    def __enter__(self) -> "TestServer":
        return self.start()

    def __exit__(self, *exc_info) -> None:
        self.stop()

    # --- configuration ----------------------------------------------------------------------

    def set_fault(self, url: str, fault: Fault) -> None:
        with self._lock:
            self._faults[url_key(url)] = dataclasses.replace(fault)  # its count is ours to decrement

    def serve_first(self, docroot: str) -> None:
        """From now on a file is looked up under docroot (one subfolder per host) before all others:
        a publication changed in some files, say."""
        with self._lock:
            self.docroots = [os.path.realpath(docroot)] + self.docroots

    def clear_faults(self) -> None:
        with self._lock:
            self._faults.clear()

    def blackhole_events(self, enabled: bool = True) -> None:
        """Event requests are then read and recorded but never answered."""
        with self._lock:
            self._events_blackholed = enabled

    def set_certificate(self, host: str, kind: str) -> None:
        """The certificate offered for host from now on: one of tls_certificates.KINDS."""
        if kind not in CERTIFICATE_KINDS:
            raise ValueError(f"no certificate of kind {kind!r}")
        with self._lock:
            self._certificate_kinds[host.lower()] = kind

    def require_proxy_login(self, user: str, password: str, realm: str = PROXY_REALM) -> None:
        """From now on the proxy answers 407 (Basic, this realm) to every request and CONNECT
        that does not carry this login; those inside a tunnel it let through are not asked."""
        with self._lock:
            self._proxy_login, self._proxy_realm = (user, password), realm

    def load_faults(self, path: str) -> None:
        """Reads {"faults": [{"url": ..., <Fault fields>}...], "blackhole_events": bool}."""
        with open(path, encoding="utf-8") as stream:
            config = json.load(stream)
        for entry in config.get("faults", []):
            self.set_fault(entry["url"], Fault.from_json(entry))
        self.blackhole_events(bool(config.get("blackhole_events", False)))

    # --- what was received --------------------------------------------------------------------

    @property
    def requests(self) -> List[RecordedRequest]:
        with self._lock:
            return list(self._requests)

    @property
    def connection_count(self) -> int:
        """Connections accepted so far, with or without a request on them."""
        with self._lock:
            return self._connection_count

    def event_requests(self) -> List[RecordedRequest]:
        """The events the service received (not those the proxy refused)."""
        return [request for request in self.requests if request.is_event]

    def requests_for(self, url: str) -> List[RecordedRequest]:
        """The requests for url so far, matched as faults are (by url_key)."""
        key = url_key(url)
        return [request for request in self.requests if request.url and url_key(request.url) == key]

    def proxy_refusals(self) -> List[RecordedRequest]:
        """The requests the proxy answered with 407."""
        return [request for request in self.requests if request.refused_by_proxy]

    def events(self) -> List[Event]:
        """The events received so far, in arrival order; raises EventParseError on a malformed one."""
        return [parse_event_body(request.body) for request in self.event_requests()]

    def categories(self) -> List[str]:
        return [event.category for event in self.events()]

    def wait_for(self, condition: Callable[[], bool], timeout: float) -> bool:
        """Waits until condition() holds, re-checked on every connection accepted, request
        received and answer sent."""
        deadline = time.monotonic() + timeout
        with self._lock:  # reentrant: condition() may read the records
            while not condition():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._lock.wait(remaining)
            return True

    def wait_for_answers(self, timeout: float) -> bool:
        """Waits until every request received so far has been answered to its last byte (the
        client may have read an answer before the server noted it sent)."""
        return self.wait_for(lambda: all(request.answered_at is not None for request in self.requests), timeout)

    def wait_for_event(self, category: str, timeout: float) -> bool:
        return self.wait_for(lambda: category in self.categories(), timeout)

    # --- serving ------------------------------------------------------------------------------

    def _serve_connection(self, connection: socket.socket, secure: bool) -> None:
        connected_at = time.monotonic()
        # Head and body go out in separate sends: without this, Nagle's algorithm and the
        # client's delayed acknowledgement add 40 ms to every response.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self._connections.add(connection)
            self._connection_count += 1
            connection_id = self._connection_count
            self._lock.notify_all()
        try:
            if self._wait(self.link.rtt_seconds):  # the handshake
                return
            if secure:
                self._serve_secured(connection, None, connection_id, connected_at, None)
            else:
                self._serve_requests(connection, connection_id, connected_at, "http", None)
        except (_ConnectionClosed, OSError, ValueError):  # ValueError: not an HTTP request
            pass
        finally:
            self._forget(connection)

    def _forget(self, connection: socket.socket) -> None:
        with self._lock:
            self._connections.discard(connection)
        try:
            connection.close()
        except OSError:
            pass

    def _serve_secured(self, connection: socket.socket, host: Optional[str], connection_id: int,
                       connected_at: float, tunnel: Optional[Tuple[str, int]]) -> None:
        """TLS on the connection, then its requests."""
        secured = self._start_tls(connection, host)
        if secured is None:
            return
        with self._lock:
            self._connections.add(secured)
        try:
            self._serve_requests(secured, connection_id, connected_at, "https", tunnel)
        finally:
            self._forget(secured)

    def _serve_requests(self, connection: socket.socket, connection_id: int, connected_at: float, scheme: str,
                        tunnel: Optional[Tuple[str, int]]) -> None:
        """Reads and answers requests until the connection ends; a CONNECT turns it into a TLS
        tunnel whose requests are served here too. tunnel: the (host, port) of the tunnel."""
        reader = connection.makefile("rb")
        try:
            while not self._stopping.is_set():
                request = self._read_request(reader, scheme, tunnel)
                if request is None:
                    break
                request.connection_id, request.connected_at = connection_id, connected_at
                self._record(request)
                if request.method == "CONNECT":
                    if not self._open_tunnel(connection, request):
                        continue
                    reader.close()  # the client sends nothing more before our answer: nothing buffered
                    self._serve_secured(connection, request.host, connection_id, connected_at,
                                        (request.host, request.port))
                    return
                if not self._answer(connection, request):
                    break
        finally:
            reader.close()

    def _read_request(self, reader, scheme: str, tunnel: Optional[Tuple[str, int]]) -> Optional[RecordedRequest]:
        request_line = reader.readline(_MAX_LINE)
        while request_line in (b"\r\n", b"\n"):  # tolerated between keep-alive requests
            request_line = reader.readline(_MAX_LINE)
        if not request_line:
            return None
        received_at = time.monotonic()
        method, target, version = request_line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        header_lines = []
        while True:
            line = reader.readline(_MAX_LINE)
            if not line:
                raise _ConnectionClosed()
            if line in (b"\r\n", b"\n"):
                break
            header_lines.append(line.decode("latin-1").rstrip("\r\n"))
        request = RecordedRequest(method, target, version, "", "", 80, "", header_lines, b"", received_at,
                                  scheme=scheme)
        length = int(request.header("Content-Length", "0") or 0)
        request.body = reader.read(length) if length else b""
        if len(request.body) < length:
            raise _ConnectionClosed()
        self._locate(request, tunnel)
        request.proxy_login = _basic_login(request.header("Proxy-Authorization"))
        return request

    @staticmethod
    def _locate(request: RecordedRequest, tunnel: Optional[Tuple[str, int]]) -> None:
        if request.method == "CONNECT":  # authority form: host:port
            host, _, port_text = request.target.rpartition(":")
            request.host, request.port, request.path = host.lower(), int(port_text), ""
            return
        if request.target.lower().startswith(("http://", "https://")):
            parts = urlsplit(request.target)
            request.scheme = parts.scheme.lower()
            host, port = (parts.hostname or "").lower(), parts.port or _DEFAULT_PORTS[request.scheme]
            raw_path, query = parts.path or "/", parts.query
        else:  # origin form: a client that talks to us as a server, or inside a tunnel
            host_header = request.header("Host", "")
            host, _, port_text = host_header.partition(":")
            host, port = host.lower(), int(port_text or _DEFAULT_PORTS[request.scheme])
            if tunnel is not None:
                host, port = tunnel
            raw_path, _, query = request.target.partition("?")
        request.host, request.port, request.path = host, port, unquote(raw_path)
        authority = host if port == _DEFAULT_PORTS[request.scheme] else f"{host}:{port}"
        request.url = f"{request.scheme}://{authority}{raw_path}" + (f"?{query}" if query else "")

    def _record(self, request: RecordedRequest) -> None:
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()
        if request.is_event and self._on_event is not None:
            self._on_event(request)

    def _take_fault(self, request: RecordedRequest) -> Optional[Fault]:
        key = (request.host, request.port, request.path)
        with self._lock:
            fault = self._faults.get(key)
            if fault is not None and fault.times is not None:
                fault.times -= 1
                if fault.times <= 0:
                    del self._faults[key]
            return fault

    # --- the proxy's login and tunnels ----------------------------------------------------------

    def _refuses_login(self, connection: socket.socket, request: RecordedRequest) -> bool:
        """Answers 407 and notes it when the proxy wants a login that the request does not carry."""
        came_to_proxy = request.method == "CONNECT" or request.target.lower().startswith(("http://", "https://"))
        with self._lock:
            wanted, realm = self._proxy_login, self._proxy_realm
            if not came_to_proxy or wanted is None or request.proxy_login == wanted:
                return False
            request.refused_by_proxy = True
        self._send_page(connection, request, 407, "This proxy wants a login.", True,
                        [f'Proxy-Authenticate: Basic realm="{realm}"'])
        return True

    def _open_tunnel(self, connection: socket.socket, request: RecordedRequest) -> bool:
        """Answers a CONNECT; True when the tunnel is open (the client's TLS comes next)."""
        if self._refuses_login(connection, request):
            return False
        if self._tls is None or request.port != 443:
            self._send_page(connection, request, 405,
                            "This proxy tunnels to port 443 only, and only with the test certificates.", False)
            raise _ConnectionClosed()
        self._send(connection, b"HTTP/1.1 200 Connection established\r\n\r\n")
        with self._lock:
            request.status = 200
            request.answered_at = time.monotonic()
            self._lock.notify_all()
        return True

    def _make_tls_context(self, kind: str) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        certificate = self._tls.servers[kind]
        context.load_cert_chain(certificate.chain, certificate.key)
        context.sni_callback = self._choose_certificate
        return context

    def _certificate_for(self, host: Optional[str]) -> ssl.SSLContext:
        with self._lock:
            kind = self._certificate_kinds.get((host or "").lower(), "trusted")
        return self._tls_contexts[kind]

    def _choose_certificate(self, secured: ssl.SSLSocket, server_name: Optional[str], _context) -> None:
        """The host the client names (SNI) decides the certificate; without a name, the tunnel's."""
        if server_name:
            secured.context = self._certificate_for(server_name)

    def _start_tls(self, connection: socket.socket, host: Optional[str]) -> Optional[ssl.SSLSocket]:
        """The server's side of the TLS handshake (one more round trip on the link); None when
        the client gave up on it (a certificate it does not trust, say)."""
        if self._wait(self.link.rtt_seconds):
            return None
        try:
            return self._certificate_for(host).wrap_socket(connection, server_side=True)
        except (ssl.SSLError, OSError):
            with self._lock:
                self.tls_handshake_failures += 1
                self._lock.notify_all()
            return None

    # --- answers ----------------------------------------------------------------------------------

    def _answer(self, connection: socket.socket, request: RecordedRequest) -> bool:
        """Sends the answer; False when the connection must be closed afterwards."""
        if self._refuses_login(connection, request):
            return self._wants_keep_alive(request)
        fault = self._take_fault(request) or Fault()
        if self._wait(self.link.rtt_seconds) or self._wait(fault.delay):
            return False
        with self._lock:
            blackholed = request.is_event and self._events_blackholed
        if fault.hang or blackholed:
            self._stopping.wait()
            return False

        extra_headers = []
        if fault.location is not None:
            status, content_type, body = fault.status or 302, "text/html", b""
            extra_headers.append(f"Location: {fault.location}")
        elif fault.status is not None:
            status, content_type, body = fault.status, fault.content_type, fault.body
        else:
            status, content_type, body = self._normal_answer(request)
        body = _Body.of(body)
        if fault.status is None and fault.location is None and body.path is not None and status == 200:
            status, body, extra_headers = self._ranged(request, body)
        drop_after = fault.drop_after
        if drop_after is None and body.path is not None and not request.is_event:
            drop_after = self.cut_after
        keep_alive = (self._wants_keep_alive(request) and not fault.no_content_length and drop_after is None
                      and fault.hang_after is None)

        self._send_head(connection, request, status, content_type, None if fault.no_content_length else body.length,
                        keep_alive, extra_headers)
        sent = 0
        if request.method != "HEAD":
            limit = drop_after if fault.hang_after is None else fault.hang_after
            chunks = body.chunks(limit, corrupt=fault.corrupt)
            if fault.trickle:
                sent = self._trickle(connection, chunks, fault.trickle)
            else:
                for chunk in chunks:
                    self._send(connection, chunk)
                    sent += len(chunk)
            if fault.hang_after is not None:  # held open, silent, until the server stops
                with self._lock:
                    request.body_bytes_sent = sent
                self._stopping.wait()
                return False
        self._note_answered(request, sent)
        return keep_alive

    def _send_head(self, connection: socket.socket, request: RecordedRequest, status: int, content_type: str,
                   length: Optional[int], keep_alive: bool, extra_headers: Sequence[str] = ()) -> None:
        head = [f"HTTP/1.1 {status} {_REASONS.get(status, 'Status')}", f"Content-Type: {content_type}", *extra_headers]
        if length is not None:
            head.append(f"Content-Length: {length}")
        head.append("Connection: keep-alive" if keep_alive else "Connection: close")
        with self._lock:
            request.status = status
        self._send(connection, ("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))

    def _send_page(self, connection: socket.socket, request: RecordedRequest, status: int, message: str,
                   keep_alive: bool, extra_headers: Sequence[str] = ()) -> None:
        """The proxy's own answer: a small page saying message."""
        body = _html_page(status, message)
        self._send_head(connection, request, status, "text/html", len(body), keep_alive, extra_headers)
        self._send(connection, body)
        self._note_answered(request, len(body))

    def _note_answered(self, request: RecordedRequest, body_bytes: int) -> None:
        with self._lock:
            request.body_bytes_sent = body_bytes
            request.answered_at = time.monotonic()
            self._lock.notify_all()

    def _ranged(self, request: RecordedRequest, body: "_Body"):
        """(status, body, headers) of a file's answer: the whole file, or the part a Range asks
        for (206), or 416 for a range that starts past its end. If-Range names the validator
        (ETag, or the Last-Modified date) the part must belong to; another one gets the whole file."""
        stat = os.stat(body.path)
        etag = f'"{stat.st_size:x}-{stat.st_mtime_ns:x}"'
        last_modified = email.utils.formatdate(stat.st_mtime, usegmt=True)
        headers = [f"ETag: {etag}", f"Last-Modified: {last_modified}", "Accept-Ranges: bytes"]
        wanted = _byte_range(request.header("Range"), stat.st_size)
        if_range = request.header("If-Range")
        if self.ignore_ranges or wanted is None or (if_range is not None and if_range not in (etag, last_modified)):
            return 200, body, headers
        if wanted == "unsatisfiable":
            return 416, _Body.of(b""), headers + [f"Content-Range: bytes */{stat.st_size}"]
        first, last = wanted
        return 206, body.part(first, last + 1 - first), headers + [f"Content-Range: bytes {first}-{last}/{stat.st_size}"]

    def _wait(self, seconds: float) -> bool:
        """Sleeps; True when the server is stopping."""
        return seconds > 0 and self._stopping.wait(seconds)

    def _send(self, connection: socket.socket, data: bytes) -> None:
        """Sends all of data, at the link's pace when it has a bandwidth."""
        if not self.link.paced:
            connection.sendall(data)
            return
        view = memoryview(data)
        for offset in range(0, len(view), Link.PIECE_BYTES):
            piece = view[offset:offset + Link.PIECE_BYTES]
            if self._wait(self.link.book(len(piece)) - time.monotonic()):
                raise _ConnectionClosed()
            connection.sendall(piece)

    def _trickle(self, connection: socket.socket, chunks, rate: float) -> int:
        """The body at about rate bytes per second, whatever the client does meanwhile; stops
        early only when the client goes away or the server stops. The bytes sent."""
        body = b"".join(chunks)
        piece = max(1, int(rate / 10))
        for offset in range(0, len(body), piece):
            if offset and self._stopping.wait(piece / rate):
                return offset
            self._send(connection, body[offset:offset + piece])
        return len(body)

    @staticmethod
    def _wants_keep_alive(request: RecordedRequest) -> bool:
        tokens = ",".join(request.header_values("Connection") + request.header_values("Proxy-Connection")).lower()
        if "close" in tokens:
            return False
        return request.version == "HTTP/1.1" or "keep-alive" in tokens

    def _normal_answer(self, request: RecordedRequest):
        """(status, content type, body as bytes or a file path)."""
        if request.host == EVENTS_HOST and request.path == EVENTS_PATH:
            if request.method != "POST":
                return 405, "text/html", _html_page(405, "The event service takes POST only.")
            return 200, "text/xml; charset=utf-8", SOAP_RESPONSE
        if request.method not in ("GET", "HEAD"):
            return 405, "text/html", _html_page(405, f"{request.method} is not served here.")
        file_path = self._find_file(request.host, request.path)
        if file_path is None:
            return 404, "text/html", _html_page(404, f"{request.url} was not found on this server.")
        content_type = _CONTENT_TYPES.get(os.path.splitext(file_path)[1].lower()) or (
            mimetypes.guess_type(file_path)[0] or "application/octet-stream")
        return 200, content_type, file_path

    def _find_file(self, host: str, path: str) -> Optional[str]:
        """The first file at host/path in the document roots; None when none has it."""
        for root in self.docroots:
            host_root = os.path.join(root, host)
            file_path = os.path.realpath(os.path.join(host_root, path.lstrip("/")))
            if file_path.startswith(host_root + os.sep) and os.path.isfile(file_path):
                return file_path
        return None


@dataclass
class _Body:
    """What an answer carries: bytes, or length bytes of a file from offset on."""

    data: bytes = b""
    path: Optional[str] = None
    offset: int = 0
    length: int = 0

    @classmethod
    def of(cls, body: Union[bytes, str]) -> "_Body":
        if isinstance(body, bytes):
            return cls(data=body, length=len(body))
        return cls(path=body, length=os.path.getsize(body))

    def part(self, offset: int, length: int) -> "_Body":
        return dataclasses.replace(self, offset=self.offset + offset, length=length)

    def chunks(self, limit: Optional[int], corrupt: bool = False):
        """The bytes in pieces, at most limit of them; with corrupt, the middle byte changed."""
        count = self.length if limit is None else min(limit, self.length)
        middle = self.length // 2 if corrupt and self.length else -1
        position = 0
        for chunk in self._pieces(count):
            if position <= middle < position + len(chunk):
                chunk = bytearray(chunk)
                chunk[middle - position] ^= 0xFF
                chunk = bytes(chunk)
            position += len(chunk)
            yield chunk

    def _pieces(self, count: int):
        if self.path is None:
            if count:
                yield self.data[self.offset:self.offset + count]
            return
        with open(self.path, "rb") as stream:
            stream.seek(self.offset)
            while count > 0:
                chunk = stream.read(min(65536, count))
                if not chunk:
                    break
                count -= len(chunk)
                yield chunk


def _byte_range(header: Optional[str], size: int):
    """The (first, last) byte a Range header asks for, "unsatisfiable", or None when there is no
    single byte range to honour (no header, several ranges, or one not understood)."""
    match = re.fullmatch(r"\s*bytes\s*=\s*(\d*)\s*-\s*(\d*)\s*", header or "")
    if not match or not (match.group(1) or match.group(2)):
        return None
    if not match.group(1):  # the last N bytes
        suffix = int(match.group(2))
        return (max(0, size - suffix), size - 1) if suffix and size else "unsatisfiable"
    first = int(match.group(1))
    last = min(int(match.group(2)), size - 1) if match.group(2) else size - 1
    if first >= size:
        return "unsatisfiable"
    return None if last < first else (first, last)


def _basic_login(header: Optional[str]) -> Optional[Tuple[str, str]]:
    """(user, password) of a Basic Proxy-Authorization header; None for none or another scheme."""
    scheme, _, token = (header or "").strip().partition(" ")
    if scheme.lower() != "basic":
        return None
    try:
        user, separator, password = base64.b64decode(token.strip(), validate=True).decode("utf-8").partition(":")
    except (binascii.Error, UnicodeDecodeError):
        return None
    return (user, password) if separator else None


def _html_page(status: int, message: str) -> bytes:
    title = f"{status} {_REASONS.get(status, '')}".strip()
    return f"<html><head><title>{title}</title></head><body><h1>{title}</h1><p>{message}</p></body></html>".encode()


def event_line(request: RecordedRequest) -> str:
    """"category | data", as the demo prints events."""
    try:
        event = parse_event_body(request.body)
        return f"{event.category} | {event.data}"
    except EventParseError:
        return f"<malformed event> | {request.body!r}"


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--docroot", required=True, help="folder with one subfolder per host")
    parser.add_argument("--extra-docroot", action="append", default=[], metavar="DIR",
                        help="another such folder, searched after --docroot (repeatable, in order)")
    parser.add_argument("--faults", help='JSON file: {"faults": [{"url": ..., "status": ...}], "blackhole_events": false}')
    parser.add_argument("--events-log", help="file to which each event is appended as 'category | data'")
    parser.add_argument("--rtt", type=float, default=0.0, metavar="MS",
                        help="round trip of the simulated link, paid once per new connection and once per request")
    parser.add_argument("--bandwidth", type=float, default=0.0, metavar="MBIT",
                        help="bandwidth of the simulated link in Mbit/s, shared by all connections (0: unlimited)")
    parser.add_argument("--tls-folder", metavar="DIR",
                        help="folder of the test certificates (made there when missing): HTTPS through CONNECT")
    parser.add_argument("--tls-port", type=int, metavar="N", help="also speak TLS on this port (0: any free one)")
    parser.add_argument("--proxy-login", metavar="USER:PASSWORD", help="the proxy asks for this Basic login")
    args = parser.parse_args(argv)
    if args.tls_port is not None and not args.tls_folder:
        parser.error("--tls-port needs --tls-folder")

    log = open(args.events_log, "a", encoding="utf-8") if args.events_log else None

    def print_event(request: RecordedRequest) -> None:
        line = event_line(request)
        print(line, flush=True)
        if log is not None:
            log.write(line + "\n")
            log.flush()

    server = TestServer(args.docroot, args.port, on_event=print_event, extra_docroots=args.extra_docroot,
                        rtt=args.rtt, bandwidth=args.bandwidth,
                        tls=certificates_in(args.tls_folder) if args.tls_folder else None, tls_port=args.tls_port)
    if args.faults:
        server.load_faults(args.faults)
    if args.proxy_login:
        user, _, password = args.proxy_login.partition(":")
        server.require_proxy_login(user, password)
    stop_requested = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop_requested.set())
    signal.signal(signal.SIGINT, lambda *_: stop_requested.set())
    with server:
        print(f"Test server listening on 127.0.0.1:{server.port}", flush=True)
        if args.tls_port is not None:
            print(f"TLS on 127.0.0.1:{server.tls_port}", flush=True)
        stop_requested.wait()
    if log is not None:
        log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
