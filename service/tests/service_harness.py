"""Runs the real fetchwright-events for the tests and the benchmark, and reads back what it stored."""

import base64
import csv
import hashlib
import http.client
import io
import os
import secrets
import signal
import sqlite3
import subprocess
import threading
from typing import Dict, List, Optional, Tuple

DEFAULT_KEY = "Pq7wLm2XvB9hTz4NcR8yKd"   # the installer's default FETCHWRIGHT_EVENTS_KEY
SOAP_ACTION = '"urn:EventsTrackerAction"'
REPORT_LOGIN = ("maker", "lantern report")

_ENVELOPE = (
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
    '<s:Body s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
    '<q1:AddEvent xmlns:q1="urn:EventsTracker">{fields}</q1:AddEvent></s:Body></s:Envelope>'
)
FIELDS = ("source", "category", "data", "txnid", "mac")


def escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def new_txnid() -> str:
    return secrets.token_hex(10).upper()


def mac_for(txnid: str, key: str = DEFAULT_KEY) -> str:
    return hashlib.sha1((txnid + key).encode("ascii")).hexdigest()


def event_body(category: str, data: str = "", txnid: Optional[str] = None, mac: Optional[str] = None,
               source: str = "Lantern Rise", omit: Tuple[str, ...] = ()) -> bytes:
    """The installer's AddEvent body, byte for byte (fields in omit left out)."""
    txnid = txnid or new_txnid()
    values = dict(source=escape(source), category=escape(category), data=escape(data), txnid=txnid,
                  mac=mac if mac is not None else mac_for(txnid))
    fields = "".join(f'<{name} xsi:type="xsd:string">{values[name]}</{name}>' for name in FIELDS if name not in omit)
    return _ENVELOPE.format(fields=fields).encode("utf-8")


def basic_auth(login: Tuple[str, str] = REPORT_LOGIN) -> str:
    return "Basic " + base64.b64encode(f"{login[0]}:{login[1]}".encode()).decode()


class Store:
    """Where a service under test keeps its events: an SQLite file or a PostgreSQL database."""

    def __init__(self, kind: str, url: str, postgres=None, database: str = ""):
        self.kind, self.url, self._postgres, self._database = kind, url, postgres, database

    def rows(self) -> List[Tuple[int, str, str, str, str]]:
        """(received, source, category, data, txnid) in the order stored."""
        query = "SELECT received, source, category, data, txnid FROM events ORDER BY id"
        if self.kind == "sqlite":
            with sqlite3.connect(self.url[len("sqlite://"):]) as connection:
                return [tuple(row) for row in connection.execute(query)]
        text = self._postgres.psql(self._database, f"COPY ({query}) TO STDOUT WITH (FORMAT csv)")
        return [(int(row[0]), *row[1:]) for row in csv.reader(io.StringIO(text))]

    def txnids(self) -> List[str]:
        return [row[4] for row in self.rows()]


class ServiceProcess:
    """fetchwright-events on a free loopback port; its output goes to <folder>/service.log."""

    def __init__(self, exe: str, folder: str, database: str, key_file: str, passwords_file: Optional[str] = None,
                 extra_args: Tuple[str, ...] = (), listen: str = "127.0.0.1:0"):
        self.folder = folder
        self.log_path = os.path.join(folder, "service.log")
        command = [exe, "--listen", listen, "--database", database, "--key-file", key_file, *extra_args]
        if passwords_file:
            command += ["--passwords-file", passwords_file]
        self._log = open(self.log_path, "a", encoding="utf-8")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self._log, text=True, cwd=folder)
        self.lines: List[str] = []
        self.port = 0
        self.report_url = ""
        for line in self.process.stdout:
            self._log.write(line)
            self._log.flush()
            self.lines.append(line.strip())
            if line.startswith("listening on "):
                self.port = int(line.rsplit(":", 1)[1])
            elif line.startswith("report on https://"):
                self.report_url = "https://" + line.split("https://", 1)[1].strip()
            if line.strip() == "ready":
                break
        if not self.port:
            self.process.wait(timeout=10)
            raise RuntimeError(f"the service did not start ({self.process.returncode}): {self.log()}")
        self._drain = threading.Thread(target=self._copy_output, daemon=True)
        self._drain.start()

    def _copy_output(self) -> None:
        for line in self.process.stdout:
            self._log.write(line)
            self._log.flush()

    def log(self) -> str:
        with open(self.log_path, encoding="utf-8") as stream:
            return stream.read()

    @property
    def running(self) -> bool:
        return self.process.poll() is None

    def connection(self, timeout: float = 30) -> http.client.HTTPConnection:
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def post(self, body: bytes, headers: Optional[Dict[str, str]] = None) -> Tuple[int, bytes]:
        """POST /WebService.php with the installer's headers (headers override or add; None drops one)."""
        sent = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": SOAP_ACTION, "User-Agent": "Kelvara Events Tracker"}
        sent.update(headers or {})
        connection = self.connection()
        try:
            connection.request("POST", "/WebService.php", body=body, headers={k: v for k, v in sent.items() if v is not None})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def send_event(self, category: str, data: str = "", **fields) -> Tuple[int, str]:
        txnid = fields.pop("txnid", None) or new_txnid()
        status, _ = self.post(event_body(category, data, txnid=txnid, **fields))
        return status, txnid

    def get(self, path: str, authorization: Optional[str] = None) -> http.client.HTTPResponse:
        connection = self.connection()
        connection.request("GET", path, headers={"Authorization": authorization} if authorization else {})
        response = connection.getresponse()
        response.body = response.read()
        connection.close()
        return response

    def kill9(self) -> None:
        self.process.kill()
        self.process.wait()
        self._log.close()

    def stop(self) -> int:
        if self.running:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if not self._log.closed:
            self._log.close()
        return self.process.returncode


def write_secrets(folder: str, service_exe: str, key: str = DEFAULT_KEY) -> Tuple[str, str]:
    """A key file and a passwords file (REPORT_LOGIN) in folder; their paths."""
    key_file = os.path.join(folder, "key.txt")
    with open(key_file, "w", encoding="ascii") as stream:
        stream.write(key + "\n")
    os.chmod(key_file, 0o600)
    line = subprocess.run([service_exe, "hash-password", REPORT_LOGIN[0]], input=REPORT_LOGIN[1] + "\n",
                          stdout=subprocess.PIPE, check=True, text=True).stdout
    passwords_file = os.path.join(folder, "passwords.txt")
    with open(passwords_file, "w", encoding="utf-8") as stream:
        stream.write(line)
    return key_file, passwords_file
