"""The maker's event service (fetchwright-events, built from service/) in the end-to-end runs and
the demo, instead of the test server's event sink.

The prefix's proxy points at an EventRelay: it hands requests for the event service's host to
fetchwright-events (in origin form, as a load balancer in front of the service would) and every
other request, unchanged, to the test server. One request per connection, as WinINet makes them
through a proxy.
"""

import os
import socket
import sqlite3
import subprocess
import sys
import threading
from typing import List, Tuple
from urllib.parse import urlsplit

from soap_events import EVENTS_HOST, MAC_KEY

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service", "tests"))
from service_harness import ServiceProcess, basic_auth, write_secrets  # noqa: E402

SERVICE_EXE_VARIABLE = "FETCHWRIGHT_EVENTS_SERVICE_EXE"


def service_exe(build_dir: str = "") -> str:
    """fetchwright-events as CTest names it, or beside the x64 build folder (<build root>/service)."""
    path = os.environ.get(SERVICE_EXE_VARIABLE) or os.path.join(os.path.dirname(os.path.abspath(build_dir)), "service",
                                                                 "fetchwright-events")
    if not os.path.isfile(path):
        raise RuntimeError(f"{path} has not been built (scripts/lib/common.sh build_service)")
    return path


class EventsService:
    """fetchwright-events on a loopback port with an SQLite file in folder, the installer's key and
    a report login (service_harness.REPORT_LOGIN)."""

    def __init__(self, exe: str, folder: str):
        os.makedirs(folder, exist_ok=True)
        self.database = os.path.join(folder, "events.db")
        self.exe = exe
        key_file, passwords_file = write_secrets(folder, exe, MAC_KEY)
        self.process = ServiceProcess(exe, folder, f"sqlite://{self.database}", key_file, passwords_file)
        self.port = self.process.port
        self.report_url = f"http://127.0.0.1:{self.port}/"

    def events(self) -> List[Tuple[str, str]]:
        """(category, data) of every stored event, in the order received."""
        with sqlite3.connect(self.database) as connection:
            return [tuple(row) for row in connection.execute("SELECT category, data FROM events ORDER BY id")]

    def report_json(self) -> bytes:
        response = self.process.get("/report.json", basic_auth())
        assert response.status == 200, response.status
        return response.body

    def stop(self) -> None:
        self.process.stop()


class EventRelay:
    def __init__(self, test_server_port: int, events_port: int):
        self._upstreams = {"other": test_server_port, "events": events_port}
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._stopped = False
        threading.Thread(target=self._accept, name="event-relay", daemon=True).start()

    def _accept(self) -> None:
        while not self._stopped:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client: socket.socket) -> None:
        with client:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = client.recv(65536)
                if not chunk:
                    return
                head += chunk
            head, _, rest = head.partition(b"\r\n\r\n")
            request_line, *headers = head.decode("latin-1").split("\r\n")
            method, target, version = request_line.split(" ", 2)
            parts = urlsplit(target)
            is_event = (parts.hostname or "").lower() == EVENTS_HOST
            if is_event:
                target = parts.path + (f"?{parts.query}" if parts.query else "")
            # One request per connection: the upstream closes after its answer.
            headers = [line for line in headers if not line.lower().startswith(("connection:", "proxy-connection:"))]
            forwarded = "\r\n".join([f"{method} {target} {version}", *headers, "Connection: close", "", ""])
            upstream_port = self._upstreams["events" if is_event else "other"]
            try:
                upstream = socket.create_connection(("127.0.0.1", upstream_port))
            except OSError:
                return
            with upstream:
                upstream.sendall(forwarded.encode("latin-1") + rest)
                pump = threading.Thread(target=self._pump, args=(client, upstream), daemon=True)
                pump.start()
                self._pump(upstream, client)

    @staticmethod
    def _pump(source: socket.socket, target: socket.socket) -> None:
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self) -> None:
        self._stopped = True
        self._listener.close()


def funnel_text(exe: str, database: str) -> str:
    """The funnel as `fetchwright-events report` prints it."""
    result = subprocess.run([exe, "report", "--database", f"sqlite://{database}"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return result.stdout
