#!/usr/bin/env python3
"""The event service's load benchmark: 64 concurrent keep-alive clients (fetchwright-events-load)
send real AddEvent requests over loopback to fetchwright-events, first with SQLite, then with a
throwaway PostgreSQL server; prints events/s and answer times, and checks that the events stored
are exactly those acknowledged. Not a test: figures depend on the machine and on its load, which
is printed with them.

  unshare -n sh -c 'ip link set lo up; python3 -B service/bench/run_benchmark.py --build-dir build/service'
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from postgres_server import PostgresServer  # noqa: E402
from service_harness import ServiceProcess, Store, write_secrets  # noqa: E402


def load_average() -> str:
    with open("/proc/loadavg", encoding="ascii") as stream:
        return " ".join(stream.read().split()[:3])


def measure(build_dir: str, store: Store, folder: str, clients: int, seconds: float) -> dict:
    exe = os.path.join(build_dir, "fetchwright-events")
    key_file, passwords_file = write_secrets(folder, exe)
    service = ServiceProcess(exe, folder, store.url, key_file, passwords_file)
    acknowledged_file = os.path.join(folder, "acknowledged.txt")
    try:
        before = load_average()
        output = subprocess.run([os.path.join(build_dir, "fetchwright-events-load"), "--port", str(service.port),
                                 "--key-file", key_file, "--clients", str(clients), "--seconds", str(seconds),
                                 "--acknowledged-file", acknowledged_file],
                                stdout=subprocess.PIPE, check=True, text=True).stdout
        figures = json.loads(output)
        figures["load_average_before"], figures["load_average_after"] = before, load_average()
    finally:
        service.stop()
    with open(acknowledged_file, encoding="ascii") as stream:
        acknowledged = stream.read().split()
    stored = store.txnids()
    figures["stored"] = len(stored)
    figures["stored_equals_acknowledged"] = sorted(stored) == sorted(acknowledged)
    return figures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, help="the service's build folder (build/service)")
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--stores", default="sqlite,postgresql")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)

    results = {}
    for kind in args.stores.split(","):
        with tempfile.TemporaryDirectory(prefix=f"fetchwright-bench-{kind}-") as folder:
            if kind == "sqlite":
                results[kind] = measure(args.build_dir, Store("sqlite", f"sqlite://{folder}/events.db"), folder,
                                        args.clients, args.seconds)
            else:
                with PostgresServer() as server:
                    store = Store("postgresql", server.url, server, server.DATABASE)
                    results[kind] = measure(args.build_dir, store, folder, args.clients, args.seconds)
        print(json.dumps({kind: results[kind]}), flush=True)

    print(f"\n{'store':<11} {'events/s':>9} {'p50 ms':>7} {'p99 ms':>7} {'max ms':>7} {'acknowledged':>12} {'stored':>7}  "
          f"stored = acknowledged  load average (before; after)")
    for kind, figures in results.items():
        print(f"{kind:<11} {figures['events_per_second']:>9.0f} {figures['p50_ms']:>7.1f} {figures['p99_ms']:>7.1f} "
              f"{figures['max_ms']:>7.1f} {figures['acknowledged']:>12} {figures['stored']:>7}  "
              f"{'yes' if figures['stored_equals_acknowledged'] else 'NO':<21}  "
              f"{figures['load_average_before']}; {figures['load_average_after']}")
    return 0 if all(figures["stored_equals_acknowledged"] and not figures["refused"] for figures in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
