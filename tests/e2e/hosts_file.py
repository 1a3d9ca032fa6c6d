"""Runs without a proxy: the installer's built-in hosts resolve to 127.0.0.1 through /etc/hosts
and the test server listens on port 80, as the real servers would.

Through a proxy, Wine's WinINet opens a new connection for every request; without one it keeps
connections to a server alive. Runs that measure connections therefore need this mode too.

/etc/hosts is replaced by a bind mount in a mount namespace that this program made for itself,
so the host's file is never touched: call run_in_own_mount_namespace() first thing in main (it
runs the program again under `unshare --mount`), then

    with built_in_hosts_resolved(work_folder):
        TestServer(docroot, port=80) ...; prefix.import_registry(no_proxy_settings())

Wine resolves names in each process through the C library, so every Wine program started from
inside reads the bound file.
"""

import os
import subprocess
import sys
from contextlib import contextmanager
from typing import Iterator, Optional

from registry import INTERNET_SETTINGS, reg_file
from soap_events import EVENTS_HOST

BUILT_IN_HOSTS = ("download.kelvara.example", EVENTS_HOST, "download.microsoft.com")
HOSTS_PATH = "/etc/hosts"
# Set by run_in_own_mount_namespace to the namespace it left: proof that the current one is ours.
_OUTER_NAMESPACE = "FETCHWRIGHT_OUTER_MOUNT_NAMESPACE"


def mount_namespace() -> str:
    return os.readlink("/proc/self/ns/mnt")


def run_in_own_mount_namespace() -> None:
    """Returns at once in a mount namespace that run_in_own_mount_namespace made; otherwise runs
    this program (sys.argv) again in a new one with private propagation and never returns."""
    if own_mount_namespace_problem() is None:
        return
    environment = dict(os.environ, **{_OUTER_NAMESPACE: mount_namespace()})
    flags = ["-B"] if sys.dont_write_bytecode else []
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *flags, *sys.argv],
               environment)


def own_mount_namespace_problem() -> Optional[str]:
    """None in a namespace made by run_in_own_mount_namespace, else why /etc/hosts must not be bound here."""
    outer = os.environ.get(_OUTER_NAMESPACE)
    if outer is None or outer == mount_namespace():
        return "not in a mount namespace of its own (run_in_own_mount_namespace makes one)"
    return None


def hosts_text(base: str) -> str:
    """base (the current hosts file) with the built-in hosts resolving to 127.0.0.1."""
    return base.rstrip("\n") + "\n127.0.0.1 " + " ".join(BUILT_IN_HOSTS) + "\n"


@contextmanager
def built_in_hosts_resolved(folder: str) -> Iterator[str]:
    """Binds a hosts file that resolves the built-in hosts to 127.0.0.1 over /etc/hosts for the
    time of the block; yields the file's path. Refuses outside a mount namespace of our own."""
    problem = own_mount_namespace_problem()
    if problem:
        raise RuntimeError(f"will not bind over {HOSTS_PATH}: {problem}")
    path = os.path.join(folder, "hosts")
    with open(HOSTS_PATH, encoding="utf-8") as stream:
        text = hosts_text(stream.read())
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)
    subprocess.run(["mount", "--bind", path, HOSTS_PATH], check=True)
    try:
        yield path
    finally:
        subprocess.run(["umount", HOSTS_PATH], check=False)


def no_proxy_settings() -> str:
    """The prefix's Internet settings for a direct connection."""
    return reg_file({INTERNET_SETTINGS: {"ProxyEnable": 0}})
