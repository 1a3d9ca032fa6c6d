"""One end-to-end scenario: its own test server, copy of the template prefix, wineserver and
artifacts folder, and the installer run in it."""

import json
import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

from desktop import Desktop
from registry import proxy_settings
from testserver import TestServer, event_line
from tls_certificates import TlsCertificates
from wine import WinePrefix, windows_path

INSTALLER_TITLE = "Kelvara Lantern Rise Installer"
CERTIFICATE_URL = "http://download.kelvara.example/software/prerequisites/kelvaraca-x509.cer"
DEPLOYMENT_MANIFEST_URL = "http://download.kelvara.example/software/lantern-rise/clickonce/KelvaraLanternRise.application"


def json_lines(path: str) -> List[dict]:
    """The objects of a file with one JSON object a line (what the test programs record); none
    when the file is missing."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as stream:
        return [json.loads(line) for line in stream if line.strip()]


def is_installer_dialog(window) -> bool:
    """The installer's own dialog (its message boxes share its title but have no progress bars)."""
    return window.title == INSTALLER_TITLE and len(window.controls_of("msctls_progress32")) == 4


@dataclass
class E2EPaths:
    fetchwright_exe: str
    fake_clickonce_exe: str
    window_text_exe: str
    artifacts_dir: str
    docroot: str
    # Made by the build: the fake prerequisite packages at their URLs' paths, and their pins.
    packages_dir: str = ""
    package_pins: str = ""
    run_prerequisite_exe: str = ""
    # The installer built with the pins of FetchwrightPagePinned (tests/e2e/CMakeLists.txt).
    page_pinned_exe: str = ""
    # The installer whose built-in servers are https (FetchwrightHttps).
    https_exe: str = ""
    # The installer whose first dialog creations fail (FetchwrightDialogFaults).
    dialog_faults_exe: str = ""

    @property
    def page_pinned_package(self) -> str:
        """The page that FetchwrightPagePinned takes for the .NET Framework package."""
        return os.path.join(os.path.dirname(self.page_pinned_exe), "NotAProgram.html")


class InstallerProcess:
    def __init__(self, process: subprocess.Popen, log_files):
        self._process = process
        self._log_files = log_files
        self.started_at = time.monotonic()
        # time.monotonic() when the process ended, noted at once by a thread that waits for it, so
        # that it does not depend on when the test looks; wait and kill return only once it is set.
        self.ended_at: Optional[float] = None
        self._exit_watch = threading.Thread(target=self._note_exit, name="installer-exit", daemon=True)
        self._exit_watch.start()

    def _note_exit(self) -> None:
        self._process.wait()
        self.ended_at = time.monotonic()

    @property
    def running(self) -> bool:
        return self._process.poll() is None

    def wait(self, timeout: float) -> int:
        """The exit code; fails the test when the installer is still running after timeout."""
        try:
            code = self._process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"Fetchwright.exe still running after {timeout} s") from None
        self._finish()
        return code

    @property
    def duration(self) -> float:
        return (self.ended_at or time.monotonic()) - self.started_at

    def kill(self) -> None:
        if self.running:
            self._process.kill()
            self._process.wait()
        self._finish()

    def _finish(self) -> None:
        self._exit_watch.join()
        for stream in self._log_files:
            stream.close()
        self._log_files = []


class Scenario:
    def __init__(self, template: WinePrefix, paths: E2EPaths, work_dir: str, artifacts_dir: str,
                 tls: Optional[TlsCertificates] = None):
        """tls: the test certificates, with which the proxy serves https too (the template must
        trust their CA)."""
        self.paths = paths
        self.artifacts_dir = artifacts_dir
        self.server = TestServer(paths.docroot, extra_docroots=[paths.packages_dir] if paths.packages_dir else [],
                                 tls=tls)
        self._template = template
        self._work_dir = work_dir
        self.prefix: Optional[WinePrefix] = None
        self.desktop: Optional[Desktop] = None
        self.installer: Optional[InstallerProcess] = None
        self._shots = 0
        self._torn_down = False

    def set_up(self) -> "Scenario":
        os.makedirs(self._work_dir, exist_ok=True)
        os.makedirs(self.artifacts_dir, exist_ok=True)
        os.makedirs(self.package_records_dir, exist_ok=True)
        self.server.start()
        self.prefix = self._template.clone(os.path.join(self._work_dir, "prefix"))
        self.prefix.start_server()
        self.prefix.import_registry(proxy_settings(self.server.port), name="proxy.reg")
        self.desktop = Desktop(self.prefix, self.paths.window_text_exe)
        return self

    @property
    def clickonce_record_path(self) -> str:
        return os.path.join(self.artifacts_dir, "clickonce-record.json")

    @property
    def package_records_dir(self) -> str:
        """Where the fake prerequisite packages append their records (FAKE_PACKAGES_RECORD_DIR)."""
        return os.path.join(self.artifacts_dir, "package-records")

    def package_records(self, package: str) -> List[dict]:
        """Every run of a fake package ("windows-installer", "internet-explorer", "net4"), in order."""
        return json_lines(os.path.join(self.package_records_dir, package + ".jsonl"))

    def start_installer(self, extra_env: Optional[Dict[str, str]] = None, exe: str = "",
                        launcher: Sequence[str] = ()) -> InstallerProcess:
        """Starts Fetchwright.exe (or another build of it, exe); extra_env also reaches the
        programs it launches; launcher as for WinePrefix.start."""
        exe = exe or self.paths.fetchwright_exe
        assert os.path.isfile(exe), f"{exe} has not been built"
        env = {"FAKE_CLICKONCE_RECORD": windows_path(self.clickonce_record_path),
               "FAKE_PACKAGES_RECORD_DIR": windows_path(self.package_records_dir)}
        env.update(extra_env or {})
        stdout = open(os.path.join(self.artifacts_dir, "installer.stdout.txt"), "wb")
        stderr = open(os.path.join(self.artifacts_dir, "installer.stderr.txt"), "wb")
        process = self.prefix.start([exe], stdout, stderr, extra_env=env, cwd=self._work_dir, launcher=launcher)
        self.installer = InstallerProcess(process, [stdout, stderr])
        return self.installer

    def helper_program(self, name: str) -> str:
        """A test program built beside FakeClickOnce.exe (tests/e2e/tools)."""
        path = os.path.join(os.path.dirname(self.paths.fake_clickonce_exe), name)
        assert os.path.isfile(path), f"{path} has not been built"
        return path

    def temp_folder_windows_path(self) -> str:
        """The prefix's %TEMP% (the installer's temporary folder) as its programs name it."""
        return self.prefix.run(["cmd", "/c", "echo %TEMP%"]).stdout.strip()

    def temp_folder(self) -> str:
        """The host path of the prefix's %TEMP% (the installer's temporary folder)."""
        windows = self.temp_folder_windows_path()
        assert re.fullmatch(r"[Cc]:\\.+", windows), f"%TEMP% is {windows!r}"
        path = os.path.join(self.prefix.path, "drive_c", *windows[3:].split("\\"))
        assert os.path.isdir(path), path
        return path

    def windows_temp_folder(self) -> str:
        """The host path of the prefix's %SystemRoot%\\Temp, where an elevated installer puts its
        packages."""
        path = os.path.join(self.prefix.path, "drive_c", "windows", "temp")
        assert os.path.isdir(path), path
        return path

    def clickonce_record(self) -> Optional[dict]:
        """What the fake ClickOnce engine saw, or None when it did not run."""
        if not os.path.exists(self.clickonce_record_path):
            return None
        with open(self.clickonce_record_path, encoding="utf-8") as stream:
            return json.load(stream)

    def screenshot(self, name: str) -> str:
        self._shots += 1
        path = os.path.join(self.artifacts_dir, f"{self._shots:02d}-{name}.png")
        self.desktop.screenshot(path)
        return path

    def tear_down(self) -> None:
        """Stops everything the scenario started; safe to call more than once."""
        if self._torn_down:
            return
        self._torn_down = True
        try:
            if self.installer is not None:
                self.installer.kill()
            if self.prefix is not None:
                self.prefix.kill_server()
        finally:
            self.server.stop()
            self._write_records()
            if self.prefix is not None:
                self.prefix.remove()

    def _write_records(self) -> None:
        with open(os.path.join(self.artifacts_dir, "events.txt"), "w", encoding="utf-8") as stream:
            for request in self.server.event_requests():
                stream.write(event_line(request) + "\n")
        with open(os.path.join(self.artifacts_dir, "requests.json"), "w", encoding="utf-8") as stream:
            json.dump([request.to_json() for request in self.server.requests], stream, indent=1)
