#!/usr/bin/env python3
"""Measures the installer over a simulated wide-area link, against curl in the same run.

A publication of realistic shape is generated (an executable, 19 assemblies, 8 culture folders
with their resources and 34 content files in sub-folders: 62 files, 32 MB, sizes varied). For
each link (50 ms round trip / 100 Mbit/s, and 0 ms / unlimited), each way of reaching the
server (directly, the built-in hosts resolved to 127.0.0.1 by a hosts file and the test server
on port 80, or 443 for https; or through the prefix's proxy setting, CONNECT for https) and
each scheme (http; https, with the installer built for https servers, the publication's
codebase on https and the test CA trusted by the prefix and by curl) the real Fetchwright.exe
runs once under Wine, answering the certificate notice as a person would; then, on the same
server, curl fetches the same files one after another on one connection, and then with
--parallel-max 6.

Reported for each run:
- mirror: from the moment the installer began its first request for an application file (its
  connection's opening, when the request opened one) to the last byte of the last file's answer;
  curl's times are measured the same way from the server's records;
- whole run: from the start of the installer's process to the arrival of its "Installer
  exited" event, less the time its message boxes waited for an answer;
- the floor: the files' bytes at the link's bandwidth plus one round trip;
- connections: those that carried application files (installer, curl), and all the
  installer's connections;
- the installer's peak working set (VmHWM of its process), also for one big file (--big-mb)
  so that the two can be compared;
- and, per installer run, a timeline and what the mirror's time went into.

And the resume figure: one file (--resume-mb) over the wide-area link, directly, on a server that
cuts every answer after 4 MiB: the bytes the server sent for it divided by its size, and the
requests it took, for the installer and for curl -C - run again until the file is whole.

Not a timed test: run it by hand inside a loopback-only namespace after building build/x64 (it
makes a mount namespace of its own for the hosts file, as root):
  unshare -n sh -c 'ip link set lo up; /usr/bin/python3 -B tests/e2e/benchmark_wan.py --build-dir build/x64'
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import make_sample_publication as publication
from benchmark_mirror import PeakMemory, Sized, write_random_file
from desktop import Desktop
from hosts_file import built_in_hosts_resolved, no_proxy_settings, run_in_own_mount_namespace
from netns_guard import loopback_only_problem
from registry import proxy_settings, template_settings
from scenario import INSTALLER_TITLE
from testserver import RecordedRequest, TestServer, event_line
from tls_certificates import TlsCertificates, certificates_in
from wine import WinePrefix, windows_path
from xvfb import Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
DOWNLOAD_HOST = "download.kelvara.example"
CLICKONCE_PATH = "/software/lantern-rise/clickonce/"
VERSION_PATH = CLICKONCE_PATH + publication.VERSION_FOLDER.replace("\\", "/") + "/"
DEPLOYMENT_MANIFEST_PATH = CLICKONCE_PATH + "KelvaraLanternRise.application"
APP_MANIFEST_PATH = VERSION_PATH + "LanternRise.exe.manifest"
CERTIFICATE_PATH = "/software/prerequisites/kelvaraca-x509.cer"
MODES = ("direct", "proxy")
SCHEMES = ("http", "https")
CUT_BYTES = 4 * 1024 * 1024  # the resume figure's link cuts every answer after this many bytes


# --- the publication ----------------------------------------------------------------------------

def realistic_files(total_bytes: int, variant: int = 7) -> Dict[str, Tuple[int, bool]]:
    """Relative path (backslashes) -> (size, listed as an assembly), in manifest order: an
    executable and 19 assemblies, then 8 cultures' resources and 34 content files. Sizes are
    spread over each kind's usual range, then the large ones scaled to make total_bytes."""
    generator = random.Random(variant)   # the same publication in every run

    def size(low_kib: float, high_kib: float) -> int:  # log-uniform: many small, some large
        return int(1024 * low_kib * (high_kib / low_kib) ** generator.random())

    assemblies = ["Lantern.Core", "Lantern.Rendering", "Lantern.Audio", "Lantern.Input", "Lantern.Physics",
                  "Lantern.Scripting", "Lantern.Net", "Lantern.Ui", "Lantern.Ui.Controls", "Lantern.Data",
                  "Lantern.Localization", "Lantern.Telemetry", "Lantern.Updates", "Kelvara.Common",
                  "Kelvara.Licensing", "Kelvara.CrashReports", "Ember.Math", "Ember.Imaging", "Ember.Compression"]
    cultures = ["de", "fr", "es", "it", "ja", "ko", "pt-BR", "zh-Hans"]
    content = (
        [("LanternRise.exe.config", 1, 4), ("readme.txt", 2, 8), ("license.rtf", 10, 40)]
        + [(f"Content\\Textures\\terrain{i}.dds", 800, 3000) for i in range(1, 7)]
        + [("Content\\Textures\\ui_atlas.png", 900, 2000)]
        + [("Content\\Audio\\theme.ogg", 1500, 2500)]
        + [(f"Content\\Audio\\ambient{i}.ogg", 400, 1500) for i in range(1, 5)]
        + [(f"Content\\Maps\\region{i}.lrm", 100, 800) for i in range(1, 7)]
        + [(f"Content\\Shaders\\{name}.fx", 4, 30) for name in ("terrain", "water", "sky", "ui", "bloom", "shadow")]
        + [(f"Content\\Fonts\\{name}.ttf", 100, 400) for name in ("Lantern-Regular", "Lantern-Bold")]
        + [("Content\\Data\\items.json", 20, 300), ("Content\\Data\\quests.json", 20, 300),
           ("Content\\Data\\dialogue.xml", 50, 400), ("Content\\Data\\credits.txt", 2, 10),
           ("Content\\splash.png", 100, 500)])
    files: Dict[str, Tuple[int, bool]] = {"LanternRise.exe": (size(2500, 4000), True)}
    files.update({name + ".dll": (size(40, 2500), True) for name in assemblies})
    files.update({culture + "\\LanternRise.resources.dll": (size(30, 200), False) for culture in cultures})
    files.update({name: (size(low, high), False) for name, low, high in content})

    large = [name for name, (length, _) in files.items() if length >= 256 * 1024]
    small_total = sum(length for name, (length, _) in files.items() if name not in large)
    factor = (total_bytes - small_total) / sum(files[name][0] for name in large)
    for name in large:
        files[name] = (int(files[name][0] * factor), files[name][1])
    files[large[0]] = (files[large[0]][0] + total_bytes - sum(length for length, _ in files.values()),
                       files[large[0]][1])
    return files


def write_publication(docroot: str, files: Dict[str, Tuple[int, bool]], scheme: str = "http") -> Dict[str, int]:
    """The publication with the certificate beside it under docroot, its provider's codebase on
    this scheme; the decoded URL path of each application file -> its size."""
    shutil.copytree(os.path.join(HERE, "docroot", DOWNLOAD_HOST, "software", "prerequisites"),
                    os.path.join(docroot, DOWNLOAD_HOST, "software", "prerequisites"))
    publication.PUBLICATION = os.path.join(docroot, DOWNLOAD_HOST, *CLICKONCE_PATH.strip("/").split("/"))
    publication.ASSEMBLIES, publication.FILES = {}, {}
    paths = {}
    for name, (length, assembly) in files.items():
        relative = publication.VERSION_FOLDER.split("\\") + name.split("\\")
        path = os.path.join(publication.PUBLICATION, *relative[:-1], relative[-1] + ".deploy")
        write_random_file(path, length)
        (publication.ASSEMBLIES if assembly else publication.FILES)[name] = Sized(length, path)
        paths[VERSION_PATH + name.replace("\\", "/") + ".deploy"] = length
    publication.DEPLOYMENT_URL = f"{scheme}://{DOWNLOAD_HOST}{DEPLOYMENT_MANIFEST_PATH}"
    manifest = publication.application_manifest()
    publication.write(publication.VERSION_FOLDER + "\\LanternRise.exe.manifest", manifest)
    publication.write("KelvaraLanternRise.application", publication.deployment_manifest(manifest))
    return paths


def file_url(path: str, scheme: str = "http") -> str:
    return f"{scheme}://{DOWNLOAD_HOST}" + path.replace(" ", "%20")


# --- reading the server's records ---------------------------------------------------------------

@dataclass
class Fetch:
    """A client's fetch of the application files, as the server saw it."""

    requests: List[RecordedRequest]
    starts: Dict[int, float]  # id(request) -> when the client began it
    seconds: float = 0.0
    connections: int = 0
    new_connections: int = 0

    @classmethod
    def of(cls, all_requests: List[RecordedRequest], wanted) -> "Fetch":
        """wanted(request) picks the client's file requests out of all the server's requests."""
        first_on_connection = {}
        for request in all_requests:  # a tunnel's first request pays for the tunnel and its TLS
            if request.method != "CONNECT":
                first_on_connection.setdefault(request.connection_id, request)
        chosen = [request for request in all_requests if wanted(request)]
        starts = {id(request): request.connected_at if first_on_connection[request.connection_id] is request
                  else request.received_at for request in chosen}
        fetch = cls(chosen, starts)
        if chosen and all(request.answered_at is not None for request in chosen):
            fetch.seconds = max(request.answered_at for request in chosen) - min(starts.values())
        fetch.connections = len({request.connection_id for request in chosen})
        fetch.new_connections = sum(1 for request in chosen if first_on_connection[request.connection_id] is request)
        return fetch

    @property
    def start(self) -> float:
        return min(self.starts.values())

    @property
    def end(self) -> float:
        return max(request.answered_at for request in self.requests)

    def concurrency(self) -> float:
        """Requests under way on average over the fetch."""
        busy = sum(request.answered_at - self.starts[id(request)] for request in self.requests)
        return busy / self.seconds if self.seconds else 0.0

    def turnarounds(self) -> List[float]:
        """On kept-alive connections: from one answer's end to the next request's arrival."""
        gaps = []
        last_answer: Dict[int, float] = {}
        for request in sorted(self.requests, key=lambda r: r.received_at):
            if request.connection_id in last_answer:
                gaps.append(request.received_at - last_answer[request.connection_id])
            last_answer[request.connection_id] = request.answered_at
        return gaps


def is_curl(request: RecordedRequest) -> bool:
    return (request.header("User-Agent") or "").startswith("curl/")


# --- one run ------------------------------------------------------------------------------------

@dataclass
class LinkSetting:
    rtt: float  # ms
    bandwidth: float  # Mbit/s, 0: unlimited

    @property
    def label(self) -> str:
        return f"{self.rtt:g} ms / " + (f"{self.bandwidth:g} Mbit/s" if self.bandwidth else "unlimited")

    def floor(self, total_bytes: int) -> float:
        return (total_bytes * 8 / (self.bandwidth * 1e6) if self.bandwidth else 0.0) + self.rtt / 1000


class BoxTimes(threading.Thread):
    """When message boxes were up. A box has the installer's title like its dialog, so two
    visible X windows of that title mean a box is up; xdotool is cheap enough to ask every
    20 ms until the first box has gone (the certificate notice, early in the run), then every
    half second. Appearance and disappearance are seen with the same lag, which cancels out."""

    def __init__(self, display: str):
        super().__init__(daemon=True)
        self._env = dict(os.environ, DISPLAY=display)
        self._stop_requested = threading.Event()
        self.intervals: List[List[float]] = []  # [shown, gone]; gone is inf while up

    @property
    def box_up(self) -> bool:
        return bool(self.intervals) and self.intervals[-1][1] == float("inf")

    def waited(self) -> float:
        return sum(gone - shown for shown, gone in self.intervals if gone != float("inf"))

    def stop(self) -> None:
        self._stop_requested.set()
        self.join(timeout=5)

    def run(self) -> None:
        while not self._stop_requested.is_set():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{INSTALLER_TITLE}$"],
                                    env=self._env, capture_output=True, text=True, timeout=30, check=False)
            now = time.monotonic()
            up = len(result.stdout.split()) >= 2
            if up and not self.box_up:
                self.intervals.append([now, float("inf")])
            elif not up and self.box_up:
                self.intervals[-1][1] = now
            first_done = bool(self.intervals) and not self.box_up
            self._stop_requested.wait(0.5 if first_done else 0.02)


@dataclass
class InstallerRun:
    exit_code: Optional[int]
    mirror: Fetch
    whole_seconds: Optional[float]
    box_wait: float
    peak_mib: float
    all_connections: int
    origin_form: bool  # every request came as to a server, not to a proxy
    complete: bool  # every application file was answered
    timeline: List[Tuple[str, float]] = field(default_factory=list)
    events: List[str] = field(default_factory=list)  # "category | data"
    log_tail: str = ""  # the end of what Wine and the installer wrote

    @property
    def ok(self) -> bool:
        return self.exit_code == 0 and self.complete and self.whole_seconds is not None

    def at(self, name: str) -> Optional[float]:
        return next((at for label, at in self.timeline if label == name), None)


@dataclass
class CaseRun:
    link: LinkSetting
    mode: str
    scheme: str
    total_bytes: int
    installer: InstallerRun
    curl_serial: Optional[Fetch] = None
    curl_parallel: Optional[Fetch] = None
    load: str = ""


class Bench:
    def __init__(self, build: str, template: WinePrefix, session: str, display: str, tls: TlsCertificates):
        self.build = build
        self.template = template
        self.session = session
        self.display = display
        self.tls = tls
        self.runs = 0

    def server(self, docroot: str, link: LinkSetting, mode: str, scheme: str,
               cut_after: Optional[int] = None) -> TestServer:
        tls_port = 443 if mode == "direct" and scheme == "https" else None
        server = TestServer(docroot, port=80 if mode == "direct" else 0, rtt=link.rtt, bandwidth=link.bandwidth,
                            extra_docroots=[os.path.join(self.build, "packages")], tls=self.tls, tls_port=tls_port)
        server.cut_after = cut_after
        return server.start()

    def installer_exe(self, scheme: str) -> str:
        if scheme == "https":
            return os.path.join(self.build, "tests", "e2e", "https", "Fetchwright.exe")
        return os.path.join(self.build, "Fetchwright.exe")

    ATTEMPTS = 3

    def case(self, docroot: str, paths: Dict[str, int], link: LinkSetting, mode: str, scheme: str = "http",
             with_curl: bool = True) -> CaseRun:
        """One run of the installer, then curl on the same server. A run in which the installer
        fails is shown and made again (up to ATTEMPTS); the last failed one is returned."""
        for attempt in range(1, self.ATTEMPTS + 1):
            run = self.attempt(docroot, paths, link, mode, scheme, with_curl)
            if run.installer.ok:
                return run
            print(f"  FAILED run ({link.label}, {mode}, {scheme}, attempt {attempt}): exit code {run.installer.exit_code}, "
                  f"{len(run.installer.mirror.requests)} of {len(paths)} files; events: "
                  + " / ".join(run.installer.events)
                  + (f"; its output ends: {run.installer.log_tail!r}" if run.installer.log_tail else ""), flush=True)
        return run

    def attempt(self, docroot: str, paths: Dict[str, int], link: LinkSetting, mode: str, scheme: str,
                with_curl: bool) -> CaseRun:
        self.runs += 1
        work = os.path.join(self.session, f"run{self.runs}")
        os.makedirs(work)
        load = open("/proc/loadavg").read().split()[0]
        server = self.server(docroot, link, mode, scheme)
        try:
            installer = self.run_installer(server, paths, mode, scheme, work)
            run = CaseRun(link, mode, scheme, sum(paths.values()), installer, load=load)
            if with_curl and installer.ok:
                urls = [file_url(path, scheme) for path in paths]
                self.curl(server, urls, mode, os.path.join(work, "curl-serial"), parallel=False)
                serial_ids = {id(request) for request in server.requests}
                run.curl_serial = Fetch.of(server.requests, lambda r: is_curl(r) and r.path in paths)
                self.curl(server, urls, mode, os.path.join(work, "curl-parallel"), parallel=True)
                run.curl_parallel = Fetch.of(server.requests,
                                             lambda r: is_curl(r) and r.path in paths and id(r) not in serial_ids)
            return run
        finally:
            server.stop()
            shutil.rmtree(work, ignore_errors=True)

    def run_installer(self, server: TestServer, paths: Dict[str, int], mode: str, scheme: str,
                      work: str) -> InstallerRun:
        prefix = self.template.clone(os.path.join(work, "prefix"))
        boxes = BoxTimes(self.display)
        try:
            prefix.start_server()
            prefix.import_registry(no_proxy_settings() if mode == "direct" else proxy_settings(server.port),
                                   name="internet.reg")
            desktop = Desktop(prefix, os.path.join(self.build, "tests", "e2e", "WindowText.exe"))
            with open(os.path.join(work, "installer.log"), "wb") as log:
                started = time.monotonic()
                installer = prefix.start([self.installer_exe(scheme)], log, log, cwd=work,
                                         extra_env={"FAKE_CLICKONCE_RECORD": windows_path(os.path.join(work, "co.json"))})
                memory = PeakMemory(installer.pid)
                memory.start()
                boxes.start()
                deadline = time.monotonic() + 300
                while installer.poll() is None and time.monotonic() < deadline:
                    if boxes.box_up:
                        box = next((window for window in desktop.windows() if window.is_message_box), None)
                        if box is not None:
                            desktop.press(box, key="Return")  # the certificate's notice
                    time.sleep(0.02)
                if installer.poll() is None:
                    desktop.screenshot(os.path.join(self.session, f"timeout{self.runs}.png"))
                    installer.kill()
                exit_code = installer.wait(timeout=30)
                ended = time.monotonic()
                memory.join(timeout=5)
            boxes.stop()
        finally:
            boxes.stop()
            prefix.kill_server()
            prefix.remove()

        with open(os.path.join(work, "installer.log"), "rb") as stream:
            log_tail = stream.read()[-600:].decode("utf-8", "replace").strip()
        server.wait_for_answers(timeout=10)
        requests = [request for request in server.requests if not is_curl(request)]
        mirror = Fetch.of(requests, lambda r: r.host == DOWNLOAD_HOST and r.path in paths)
        events = {}
        for request in server.event_requests():
            for category in ("Application files downloaded", "Installer exited"):
                if f">{category}<".encode() in request.body:
                    events.setdefault(category, request.received_at)
        exited = events.get("Installer exited")
        whole = exited - started - boxes.waited() if exited is not None else None

        def answered(path: str) -> Optional[float]:
            return next((r.answered_at for r in requests if r.path == path and r.host == DOWNLOAD_HOST), None)

        timeline = [("first request arrives", min((r.received_at for r in requests), default=None)),
                    ("certificate answered", answered(CERTIFICATE_PATH))]
        for index, (shown, gone) in enumerate(boxes.intervals, 1):
            timeline += [(f"box {index} up", shown), (f"box {index} answered", gone)]
        timeline += [("deployment manifest answered", answered(DEPLOYMENT_MANIFEST_PATH)),
                     ("application manifest answered", answered(APP_MANIFEST_PATH))]
        if mirror.seconds:
            timeline += [("first application file begun", mirror.start),
                         ("last application file answered", mirror.end)]
        timeline += [("'Application files downloaded' arrives", events.get("Application files downloaded")),
                     ("'Installer exited' arrives", exited), ("process ended", ended)]
        return InstallerRun(
            exit_code, mirror, whole, boxes.waited(), memory.peak_kib / 1024,
            len({request.connection_id for request in requests}),
            all(request.target.startswith("/") for request in requests),
            {request.path for request in mirror.requests if request.answered_at is not None} == set(paths),
            [(name, at - started) for name, at in timeline if at is not None],
            [event_line(request) for request in server.event_requests()], log_tail)

    def resume(self, docroot: str, path: str, size: int, link: LinkSetting) -> None:
        """The installer and curl -C - fetch one file from a server that cuts every answer after
        CUT_BYTES, directly over the link; prints the bytes sent for it per byte of the file."""
        self.runs += 1
        work = os.path.join(self.session, f"run{self.runs}")
        os.makedirs(work)
        server = self.server(docroot, link, "direct", "http", cut_after=CUT_BYTES)
        try:
            installer = self.run_installer(server, {path: size}, "direct", "http", work)
            mine = installer.mirror.requests
            output = os.path.join(work, "curl.bin")
            for _ in range(4 * (size // CUT_BYTES + 1)):  # each run continues the file; a cut ends it
                if os.path.exists(output) and os.path.getsize(output) >= size:
                    break
                subprocess.run(["curl", "--silent", "--noproxy", "*", "--continue-at", "-", "--output", output,
                                file_url(path)], timeout=600, check=False)
            server.wait_for_answers(timeout=10)
            curls = [request for request in server.requests if is_curl(request) and request.path == path]
            curl_whole = os.path.exists(output) and os.path.getsize(output) == size
        finally:
            server.stop()
            shutil.rmtree(work, ignore_errors=True)
        for name, requests, whole in (("installer", mine, installer.ok), ("curl -C -", curls, curl_whole)):
            sent = sum(request.body_bytes_sent for request in requests)
            print(f"resume, {link.label}, cut every {CUT_BYTES >> 20} MiB, one {size / 1e6:.0f} MB file: {name} "
                  f"sent {sent / size:.3f} x the file in {len(requests)} requests"
                  + ("" if whole else " (NOT WHOLE)")
                  + (f", mirror {installer.mirror.seconds:.2f} s, exit {installer.exit_code}" if name == "installer" else ""),
                  flush=True)

    def curl(self, server: TestServer, urls: List[str], mode: str, folder: str, parallel: bool) -> None:
        """Fetches the files into a folder as the installer does; one process."""
        os.makedirs(folder)
        args = ["curl", "--silent", "--no-progress-meter", "--show-error", "--fail", "--cacert", self.tls.ca_pem]
        args += ["--noproxy", "*"] if mode == "direct" else ["--proxy", f"127.0.0.1:{server.port}"]
        if parallel:
            args += ["--parallel", "--parallel-max", "6"]
        for index, url in enumerate(urls):
            args += ["--output", os.path.join(folder, f"{index}.deploy"), url]
        subprocess.run(args, check=True, timeout=600)
        server.wait_for_answers(timeout=10)


# --- reporting ----------------------------------------------------------------------------------

def seconds_text(value: Optional[float]) -> str:
    return "-" if value is None else f"{value:.2f}"


def print_run(run: CaseRun) -> None:
    installer = run.installer
    curls = [run.curl_serial, run.curl_parallel]
    print(f"{run.link.label:>22} {run.mode:>6} {run.scheme:>5} | mirror {installer.mirror.seconds:6.2f} s | "
          f"whole {seconds_text(installer.whole_seconds):>6} s | "
          f"curl 1x1 {seconds_text(curls[0].seconds if curls[0] else None):>6} s | "
          f"curl x6 {seconds_text(curls[1].seconds if curls[1] else None):>6} s | "
          f"floor {run.link.floor(run.total_bytes):5.2f} s | "
          f"conns {installer.mirror.connections}/{installer.all_connections} "
          f"curl {curls[0].connections if curls[0] else '-'}/{curls[1].connections if curls[1] else '-'} | "
          f"peak {installer.peak_mib:5.1f} MiB | exit {installer.exit_code} | load {run.load}", flush=True)


def print_details(run: CaseRun) -> None:
    installer, mirror = run.installer, run.installer.mirror
    print(f"  {run.link.label}, {run.mode}, {run.scheme}: requests "
          f"{'as to a server (no proxy)' if installer.origin_form else 'to a proxy'}; "
          f"box waited {installer.box_wait:.2f} s")
    print("  timeline (s from process start): " + "; ".join(f"{name} {at:.2f}" for name, at in installer.timeline))
    outside = outside_the_mirror(installer)
    if outside:
        print("  whole run outside the mirror: " + "; ".join(f"{name} {seconds:.2f}" for name, seconds in outside))
    if mirror.requests:
        gaps = mirror.turnarounds()
        print(f"  mirror: {len(mirror.requests)} requests on {mirror.connections} connections "
              f"({mirror.new_connections} opened for them); {mirror.concurrency():.1f} under way on average; "
              f"turnaround on kept connections: {len(gaps)} x, mean {1000 * statistics.mean(gaps) if gaps else 0:.0f} ms, "
              f"max {1000 * max(gaps) if gaps else 0:.0f} ms")
        if run.link.bandwidth:
            busy = run.total_bytes * 8 / (run.link.bandwidth * 1e6)
            print(f"  link busy {busy:.2f} s of the mirror's {mirror.seconds:.2f} s ({100 * busy / mirror.seconds:.0f} %)")
    for name, fetch in (("curl 1x1", run.curl_serial), ("curl x6", run.curl_parallel)):
        if fetch and fetch.requests:
            print(f"  {name}: {fetch.connections} connections, {fetch.concurrency():.1f} under way on average")


def outside_the_mirror(installer: InstallerRun) -> List[Tuple[str, float]]:
    """The installer's own time before and after the mirror, in pieces (boxes' waits left out)."""
    points = {name: installer.at(name) for name in (
        "first request arrives", "certificate answered", "box 1 up", "box 1 answered",
        "first application file begun", "last application file answered", "'Installer exited' arrives")}
    if None in points.values():
        return []
    return [("start to first request", points["first request arrives"]),
            ("to certificate answered", points["certificate answered"] - points["first request arrives"]),
            ("certificate to box up", points["box 1 up"] - points["certificate answered"]),
            ("box answered to first file", points["first application file begun"] - points["box 1 answered"]),
            ("last file to 'Installer exited'",
             points["'Installer exited' arrives"] - points["last application file answered"])]


def verdict(ok: bool) -> str:
    return "met" if ok else "MISSED"


def print_summary(runs: List[CaseRun], big_runs: List[CaseRun], wan: LinkSetting) -> None:
    def median(values):
        values = [value for value in values if value is not None]
        return statistics.median(values) if values else None

    failed = [run for run in runs if not run.installer.ok]
    runs = [run for run in runs if run.installer.ok]
    big_runs = [run for run in big_runs if run.installer.ok]
    if failed:
        print(f"\n{len(failed)} case(s) failed every attempt and are left out: "
              + ", ".join(f"{run.link.label} {run.mode} {run.scheme}" for run in failed))
    print("\nMedians over the repeats (successful runs):")
    print(f"{'link':>22} {'mode':>6} {'':>5} | {'mirror':>7} | {'whole':>7} | {'curl 1x1':>8} | {'curl x6':>8} | "
          f"{'floor':>6} | {'mirror/x6':>9} | {'whole-mirror':>12} | {'peak MiB':>8}")
    medians = {}
    for link_label in dict.fromkeys(run.link.label for run in runs):
        for mode, scheme in ((mode, scheme) for scheme in SCHEMES for mode in MODES):
            group = [run for run in runs if run.link.label == link_label and run.mode == mode and run.scheme == scheme]
            if not group:
                continue
            m = {
                "mirror": median([run.installer.mirror.seconds for run in group]),
                "whole": median([run.installer.whole_seconds for run in group]),
                "serial": median([run.curl_serial.seconds for run in group]),
                "parallel": median([run.curl_parallel.seconds for run in group]),
                "ratio": median([run.installer.mirror.seconds / run.curl_parallel.seconds for run in group]),
                "over": median([run.installer.whole_seconds - run.installer.mirror.seconds for run in group
                                if run.installer.whole_seconds is not None]),
                "peak": median([run.installer.peak_mib for run in group]),
                "outside": [(name, median([dict(outside_the_mirror(run.installer)).get(name) for run in group]))
                            for name, _ in outside_the_mirror(group[0].installer)],
            }
            medians[(link_label, mode, scheme)] = m
            print(f"{link_label:>22} {mode:>6} {scheme:>5} | {m['mirror']:7.2f} | {seconds_text(m['whole']):>7} | "
                  f"{m['serial']:8.2f} | {m['parallel']:8.2f} | {group[0].link.floor(group[0].total_bytes):6.2f} | "
                  f"{m['ratio']:9.2f} | {seconds_text(m['over']):>12} | {m['peak']:8.1f}")

    print("\nThe whole run outside the mirror (medians, s):")
    for (link_label, mode, scheme), m in medians.items():
        print(f"{link_label:>22} {mode:>6} {scheme:>5} | " + "; ".join(
            f"{name} {seconds:.2f}" for name, seconds in m["outside"] if seconds is not None))

    print("\nTargets:")
    direct, proxy = medians.get((wan.label, "direct", "http")), medians.get((wan.label, "proxy", "http"))
    secure = medians.get((wan.label, "direct", "https"))
    if direct:
        print(f"  {wan.label}, no proxy: mirror / curl x6 = {direct['ratio']:.2f} (at most 1.15): "
              f"{verdict(direct['ratio'] <= 1.15)}")
        if direct["over"] is not None:
            print(f"  {wan.label}, no proxy: whole run - mirror = {direct['over']:.2f} s (at most 1.5 s): "
                  f"{verdict(direct['over'] <= 1.5)}")
    if proxy:
        print(f"  {wan.label}, proxy: mirror / curl x6 = {proxy['ratio']:.2f} (at most 1.3): "
              f"{verdict(proxy['ratio'] <= 1.3)}")
    if secure:
        print(f"  {wan.label}, https, no proxy: mirror / curl x6 over https = {secure['ratio']:.2f} (at most 1.15): "
              f"{verdict(secure['ratio'] <= 1.15)}")
    for big in big_runs:
        same = [run.installer.peak_mib for run in runs
                if run.mode == big.mode and run.link.label == big.link.label and run.scheme == big.scheme]
        if same:
            realistic = statistics.median(same)
            above = big.installer.peak_mib - realistic
            print(f"  peak working set, {big.link.label}, {big.mode}: one {big.total_bytes / 1e6:.0f} MB file "
                  f"{big.installer.peak_mib:.1f} MiB, realistic publication {realistic:.1f} MiB (median): "
                  f"{above:+.1f} MiB (at most +8): {verdict(above <= 8)}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rtt", type=float, default=50, help="round trip of the wide-area link, ms")
    parser.add_argument("--bandwidth", type=float, default=100, help="bandwidth of the wide-area link, Mbit/s")
    parser.add_argument("--publication-mb", type=float, default=32, help="size of the realistic publication, MB")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each case (the summary takes medians)")
    parser.add_argument("--big-mb", type=int, default=200,
                        help="one file of this size for the peak working set, at 0 ms (0: skip)")
    parser.add_argument("--resume-mb", type=int, default=64,
                        help="one file of this size for the resume figure, over the wide-area link (0: skip)")
    parser.add_argument("--modes", default=",".join(MODES), help="direct,proxy or one of them")
    parser.add_argument("--links", default="wan,loopback", help="wan,loopback or one of them")
    parser.add_argument("--schemes", default=",".join(SCHEMES), help="http,https or one of them")
    args = parser.parse_args()

    problem = loopback_only_problem()
    if problem:
        print(f"refusing to run: {problem}")
        return 2
    if not shutil.which("curl") or not shutil.which("xdotool"):
        print("curl and xdotool are needed")
        return 2
    run_in_own_mount_namespace()  # from here on in a mount namespace of our own
    for name in ("http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(name, None)  # both Wine's WinINet and curl would take them

    build = os.path.abspath(args.build_dir)
    modes = [mode for mode in args.modes.split(",") if mode in MODES]
    schemes = [scheme for scheme in args.schemes.split(",") if scheme in SCHEMES]
    wan, loopback = LinkSetting(args.rtt, args.bandwidth), LinkSetting(0, 0)
    links = [{"wan": wan, "loopback": loopback}[name] for name in args.links.split(",")]
    files = realistic_files(int(args.publication_mb * 1e6))

    session = tempfile.mkdtemp(prefix="fetchwright-wan-")
    try:
        tls = certificates_in(os.path.join(session, "tls"))
        docroots = {scheme: os.path.join(session, f"docroot-{scheme}") for scheme in schemes}
        for scheme, docroot in docroots.items():
            paths = write_publication(docroot, files, scheme)
        print(f"Publication: {len(paths)} files, {sum(paths.values()) / 1e6:.1f} MB "
              f"({sum(1 for _, assembly in files.values() if assembly)} listed as assemblies); "
              f"{os.cpu_count()} cores, load average {' '.join(open('/proc/loadavg').read().split()[:3])}",
              flush=True)
        resume_docroot = None
        if args.resume_mb:
            resume_docroot = os.path.join(session, "docroot-resume")
            [(resume_path, resume_size)] = write_publication(
                resume_docroot, {"resume.bin": (args.resume_mb * 1024 * 1024 + 12345, False)}).items()
        big_docroot = None
        if args.big_mb:
            big_docroot = os.path.join(session, "docroot-big")
            big_paths = write_publication(big_docroot, {"big.bin": (args.big_mb * 1000 * 1000, False)})

        with Xvfb(os.path.join(session, "xvfb.log")) as display, built_in_hosts_resolved(session):
            fake_clickonce = os.path.join(build, "tests", "e2e", "FakeClickOnce.exe")
            template = WinePrefix.create(os.path.join(session, "template"), display.display,
                                         template_settings(windows_path(fake_clickonce), trusted_roots=[tls.ca_der]))
            bench = Bench(build, template, session, display.display, tls)
            runs: List[CaseRun] = []
            for repeat in range(args.repeat):
                for link in links:
                    for scheme in schemes:
                        for mode in modes:
                            run = bench.case(docroots[scheme], paths, link, mode, scheme)
                            print_run(run)
                            print_details(run)
                            runs.append(run)
            big_runs = []
            if big_docroot:
                for mode in modes:
                    big = bench.case(big_docroot, big_paths, loopback, mode, "http", with_curl=False)
                    print(f"one {args.big_mb} MB file, {loopback.label}, {mode}: mirror {big.installer.mirror.seconds:.2f} s, "
                          f"peak working set {big.installer.peak_mib:.1f} MiB, exit {big.installer.exit_code}, "
                          f"load {big.load}", flush=True)
                    big_runs.append(big)
            if resume_docroot:
                bench.resume(resume_docroot, resume_path, resume_size, wan)
        print_summary(runs, big_runs, wan)
        print(f"load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    finally:
        shutil.rmtree(session, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
