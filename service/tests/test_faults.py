"""Faults under load: kill -9 then a restart loses no acknowledged event (both stores); a full
disk gives 5xx answers, keeps the database whole and recovers when space returns; slow clients
(slowloris) do not keep others from being served."""

import json
import os
import select
import socket
import sqlite3
import subprocess
import time

import pytest

from service_harness import ServiceProcess, event_body

GIB = 1 << 30


def run_load(load_exe, service, key_file, seconds, acknowledged_file, clients=64):
    return subprocess.Popen([load_exe, "--port", str(service.port), "--key-file", key_file, "--clients", str(clients),
                             "--seconds", str(seconds), "--acknowledged-file", acknowledged_file],
                            stdout=subprocess.PIPE, text=True)


def test_kill_9_under_load_then_a_restart_keeps_every_acknowledged_event(store, start_service, load_exe, secrets_files,
                                                                         tmp_path):
    key_file = secrets_files[0]
    service = start_service(store)
    acknowledged_file = str(tmp_path / "acknowledged.txt")
    load = run_load(load_exe, service, key_file, 5, acknowledged_file)
    time.sleep(2.5)
    service.kill9()
    summary = json.loads(load.communicate(timeout=60)[0])

    restarted = start_service(store)
    assert restarted.get("/healthz").status == 200
    with open(acknowledged_file, encoding="ascii") as stream:
        acknowledged = set(stream.read().split())
    stored = store.txnids()
    assert len(acknowledged) == summary["acknowledged"] > 100, summary
    assert summary["refused"].get("0", 0) > 0, "the load did not outlive the service"
    missing = acknowledged - set(stored)
    assert not missing, f"{len(missing)} acknowledged events lost, e.g. {sorted(missing)[:3]}"
    # At most the requests in flight at the kill were stored without an answer.
    assert len(stored) - len(acknowledged) <= 64, (len(stored), len(acknowledged))
    assert len(set(stored)) == len(stored)


def own_mount_namespace() -> bool:
    return os.readlink("/proc/self/ns/mnt") != os.readlink(f"/proc/{os.getppid()}/ns/mnt")


def fill(path: str) -> None:
    """Writes to path until the file system is full."""
    with open(path, "wb") as stream:
        try:
            while True:
                stream.write(b"\0" * 65536)
                stream.flush()
        except OSError:
            pass


def test_full_disk_gives_5xx_keeps_the_database_whole_and_recovers(tmp_path, service_exe, secrets_files):
    if os.geteuid() != 0 or not own_mount_namespace():
        pytest.skip("needs root in a mount namespace of its own (CTest runs it under unshare --mount)")
    disk = tmp_path / "disk"
    disk.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(disk)], check=True)
    key_file, passwords_file = secrets_files
    database = disk / "events.db"
    service = ServiceProcess(service_exe, str(tmp_path), f"sqlite://{database}", key_file, passwords_file)
    try:
        stored = [service.send_event("Installer started")[1] for _ in range(20)]
        filler = disk / "filler"
        fill(str(filler))

        # Events of 3 KiB until the log cannot grow: every answer is 200 or 5xx.
        answers = []
        for _ in range(400):
            status, txnid = service.send_event("Exception", "x" * 3000)
            answers.append(status)
            if status == 200:
                stored.append(txnid)
            if answers.count(503) >= 5:
                break
        assert set(answers) <= {200, 503}, answers
        assert answers.count(503) >= 5, answers
        assert service.running and service.get("/healthz").status == 200

        os.remove(filler)
        status, txnid = service.send_event("Installer exited")
        assert status == 200, service.log()
        stored.append(txnid)
    finally:
        service.stop()
    with sqlite3.connect(str(database)) as connection:
        assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        rows = [row[0] for row in connection.execute("SELECT txnid FROM events ORDER BY id")]
    assert rows == stored   # every acknowledged event, and none that was refused
    subprocess.run(["umount", str(disk)], check=False)


def slow_client(port: int) -> socket.socket:
    """A client that has sent the start of a request and sends one more byte now and then."""
    connection = socket.create_connection(("127.0.0.1", port))
    connection.sendall(b"POST /WebService.php HTTP/1.1\r\nHost: events.kelvara.example\r\nX-Slow: ")
    return connection


def cut_off_within(connections, seconds: float) -> list:
    """The connections the server closes (with or without a 4xx answer) within seconds, in all."""
    open_ones, closed = list(connections), []
    deadline = time.monotonic() + seconds
    while open_ones and time.monotonic() < deadline:
        readable, _, _ = select.select(open_ones, [], [], max(0.0, deadline - time.monotonic()))
        for connection in readable:
            try:
                answer = connection.recv(4096)
            except ConnectionError:
                answer = b""
            if not answer or answer.startswith(b"HTTP/1.1 4"):
                open_ones.remove(connection)
                closed.append(connection)
    return closed


def test_slow_clients_do_not_keep_others_from_being_served(sqlite_store, start_service):
    service = start_service(sqlite_store, "--max-connections", "400")
    slow = [slow_client(service.port) for _ in range(300)]
    started = time.monotonic()
    try:
        served = []
        for round_number in range(12):
            for connection in slow:
                try:
                    connection.send(b"a")
                except OSError:
                    pass
            # Others are answered at once, while the slow ones hold their connections.
            begin = time.monotonic()
            status, _ = service.send_event("Installer started")
            served.append((status, time.monotonic() - begin))
            time.sleep(1)
        assert [status for status, _ in served] == [200] * 12
        assert max(seconds for _, seconds in served) < 2, served
        # No request may take longer than 10 s to arrive: by now the slow ones are cut off.
        assert time.monotonic() - started > 11
        assert len(cut_off_within(slow, seconds=5)) == len(slow)
    finally:
        for connection in slow:
            connection.close()
    assert len(sqlite_store.rows()) == 12
