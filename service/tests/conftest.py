"""pytest harness for the service's tests: the built programs, report secrets, and a store of
each kind (an SQLite file, or a database on one PostgreSQL server per session).

Run through CTest (service/tests/CMakeLists.txt passes the paths), or by hand:
  python3 -m pytest service/tests --service-exe build/service/fetchwright-events --load-exe build/service/fetchwright-events-load
"""

import itertools
import os

import pytest

from postgres_server import PostgresServer, postgres_bin_dir
from service_harness import ServiceProcess, Store, write_secrets

_databases = itertools.count(1)


def pytest_addoption(parser):
    parser.addoption("--service-exe", help="the built fetchwright-events")
    parser.addoption("--load-exe", help="the built fetchwright-events-load")


def _program(pytestconfig, option):
    path = pytestconfig.getoption(option)
    if not path or not os.path.isfile(path):
        pytest.fail(f"give {option} (the built program): {path}")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def service_exe(pytestconfig):
    return _program(pytestconfig, "--service-exe")


@pytest.fixture(scope="session")
def load_exe(pytestconfig):
    return _program(pytestconfig, "--load-exe")


@pytest.fixture(scope="session")
def postgres():
    if postgres_bin_dir() is None:
        pytest.fail("PostgreSQL is not installed (scripts/test.sh installs Debian's postgresql)")
    with PostgresServer() as server:
        yield server


@pytest.fixture
def secrets_files(tmp_path, service_exe):
    return write_secrets(str(tmp_path), service_exe)


def make_store(kind, tmp_path, request) -> Store:
    if kind == "sqlite":
        return Store("sqlite", f"sqlite://{tmp_path}/events.db")
    server = request.getfixturevalue("postgres")
    database = f"events_{next(_databases)}"
    server.psql("postgres", f"CREATE DATABASE {database}")
    return Store("postgresql", f"postgresql://{server.USER}@127.0.0.1:{server.port}/{database}", server, database)


@pytest.fixture(params=["sqlite", "postgresql"])
def store(request, tmp_path) -> Store:
    """Each test that takes it runs once with each store."""
    return make_store(request.param, tmp_path, request)


@pytest.fixture
def sqlite_store(tmp_path, request) -> Store:
    return make_store("sqlite", tmp_path, request)


@pytest.fixture
def new_store(tmp_path, request):
    """new_store(kind): one more store of that kind ("sqlite" or "postgresql")."""
    return lambda kind: make_store(kind, tmp_path, request)


@pytest.fixture
def start_service(tmp_path, service_exe, secrets_files):
    """start_service(store, *extra_args, folder=None): a running service; all stopped after the test."""
    started = []

    def start(store: Store, *extra_args: str, folder: str = "") -> ServiceProcess:
        key_file, passwords_file = secrets_files
        service = ServiceProcess(service_exe, folder or str(tmp_path), store.url, key_file, passwords_file, extra_args)
        started.append(service)
        return service

    yield start
    for service in started:
        service.stop()
