#!/usr/bin/env python3
"""Runs Fetchwright.exe once, end to end, against the bundled demo server (scripts/demo.sh).

Starts the test server in its standalone mode on the demo document root and the build's fake
prerequisite packages, a virtual display and a fresh Wine prefix (which, like a fresh Windows,
lacks the .NET Framework), runs the installer, answers its message boxes with Return, then
prints the events and the installer's exit code. The events go to the maker's event service
(demo_events.py), which then prints the funnel and shows its report page (report.png). The
installer checks the prerequisites, downloads and runs the .NET Framework package (our fake,
which takes a few seconds and reports its progress), then mirrors the application. The
screenshot shows the dialog while that package runs, its install bar partly filled (or, failing
that, the dialog at work after the certificate box; demo_faults.json slows the first
application file down). Must run inside a loopback-only network namespace. Exits with the
installer's exit code.

run_demo is the whole demo; test_demo.py runs it as it is, so the demo cannot break unnoticed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import List, Optional

from demo_events import DemoEventService
from desktop import Desktop, DesktopError
from netns_guard import loopback_only_problem
from registry import proxy_settings, template_settings
from scenario import INSTALLER_TITLE, is_installer_dialog
from wine import WinePrefix, windows_path
from xvfb import Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))


def say(text: str) -> None:
    print(f"[demo] {text}", flush=True)


class StandaloneServer:
    """testserver.py in its standalone mode, as a person would start it. The events never reach
    it: the demo's event relay hands them to the maker's event service (demo_events.py)."""

    def __init__(self, output_dir: str, packages_dir: str):
        self._console = open(os.path.join(output_dir, "server.log"), "w", encoding="utf-8")
        self._process = subprocess.Popen(
            [sys.executable, "-B", os.path.join(HERE, "testserver.py"), "--port", "0",
             "--docroot", os.path.join(HERE, "docroot"), "--extra-docroot", packages_dir,
             "--faults", os.path.join(HERE, "demo_faults.json")],
            stdout=subprocess.PIPE, stderr=self._console, text=True)
        first_line = self._process.stdout.readline()
        if "listening on 127.0.0.1:" not in first_line:
            raise RuntimeError(f"the test server did not start: {first_line!r}")
        self.port = int(first_line.rsplit(":", 1)[1])
        self._console.write(first_line)
        self._drain = threading.Thread(target=self._copy_output, daemon=True)
        self._drain.start()

    def _copy_output(self) -> None:
        for line in self._process.stdout:
            self._console.write(line)
            self._console.flush()

    def stop(self) -> None:
        self._process.terminate()
        self._process.wait(timeout=10)
        self._drain.join(timeout=5)
        self._console.close()


INSTALL_LABEL_PREFIX = "Installing prerequisites ("


def install_bar_position(dialog) -> Optional[int]:
    """Where the install bar stands once its label counts the installers; None before."""
    label = next((control for control in dialog.controls_of("Static")
                  if control.visible and control.text.startswith(INSTALL_LABEL_PREFIX)), None)
    return None if label is None else dialog.bar_below(label).position


def drive_installer(desktop: Desktop, installer: subprocess.Popen, output_dir: str, timeout: float) -> Optional[int]:
    """Answers message boxes and takes the screenshots until the installer ends; the install
    bar's position in the screenshot, when it shows a prerequisite installing."""
    screenshot = os.path.join(output_dir, "screenshot.png")
    seen_dialog = answered_certificate = shot_after_certificate = False
    shown_install_bar = None
    deadline = time.monotonic() + timeout
    while installer.poll() is None:
        if time.monotonic() > deadline:
            say(f"the installer is still running after {timeout:.0f} s; stopping it")
            desktop.screenshot(os.path.join(output_dir, "timeout.png"))
            installer.kill()
            return shown_install_bar
        windows = desktop.windows()
        dialog = next((window for window in windows if is_installer_dialog(window)), None)
        dialog_shown = dialog is not None
        if dialog_shown and not seen_dialog:
            seen_dialog = True
            desktop.screenshot(screenshot)
            say("the installer dialog is up")
        if dialog_shown and shown_install_bar is None:
            position = install_bar_position(dialog)
            if position is not None and 0 < position < 100:
                desktop.screenshot(screenshot)
                shown_install_bar = position
                say(f"a prerequisite installer at work: install bar at {position}%")
        box = next((window for window in windows if window.is_message_box), None)
        if box is not None:
            is_certificate_box = box.title == INSTALLER_TITLE and "certificate" in box.message_text
            shot_name = "certificate-box.png" if is_certificate_box else "message-box.png"
            desktop.screenshot(os.path.join(output_dir, shot_name))
            say(f"message box {box.title!r}: {box.message_text}")
            say("pressing Return")
            desktop.press(box, key="Return")  # returns once the box is gone
            answered_certificate |= is_certificate_box
        if dialog_shown and answered_certificate and not shot_after_certificate:
            shot_after_certificate = True  # the dialog at work, its stages shown
            time.sleep(1.0)
            candidate = os.path.join(output_dir, "screenshot-at-work.png")
            desktop.screenshot(candidate)
            if installer.poll() is None and shown_install_bar is None:
                os.replace(candidate, screenshot)
            else:  # ended meanwhile, or a better one taken: keep that
                os.remove(candidate)
        time.sleep(0.3)
    return shown_install_bar


@dataclass
class DemoPrograms:
    fetchwright: str
    fake_clickonce: str
    window_text: str
    packages_dir: str  # the build's fake prerequisite packages, laid out as the servers serve them

    @classmethod
    def in_build(cls, build_dir: str) -> "DemoPrograms":
        build = os.path.abspath(build_dir)
        return cls(os.path.join(build, "Fetchwright.exe"), os.path.join(build, "tests", "e2e", "FakeClickOnce.exe"),
                   os.path.join(build, "tests", "e2e", "WindowText.exe"), os.path.join(build, "packages"))


@dataclass
class DemoResult:
    exit_code: Optional[int]  # None: the demo could not drive the installer to its end
    events: List[str]  # as printed: "category | data"
    screenshot: str
    install_bar: Optional[int] = None  # the install bar's position in the screenshot, when it shows one
    report_screenshot: Optional[str] = None  # the event service's report page (demo_events.py)


def run_demo(programs: DemoPrograms, output_dir: str, timeout: float = 300) -> DemoResult:
    """The demo: one run of the installer, driven and reported on stdout. Call it inside a
    loopback-only network namespace; output_dir is emptied first."""
    output = os.path.abspath(output_dir)
    shutil.rmtree(output, ignore_errors=True)
    os.makedirs(output)
    work = tempfile.mkdtemp(prefix="fetchwright-demo-")
    record = os.path.join(output, "clickonce-record.json")
    exit_code = install_bar = None

    server = StandaloneServer(output, programs.packages_dir)
    prefix = None
    try:
        # The events go to the maker's event service (demo_events.py), the rest to the test server.
        event_service = DemoEventService(output, server.port, programs.fetchwright)
        say(f"test server on 127.0.0.1:{server.port}, serving {os.path.join(HERE, 'docroot')} "
            f"and {programs.packages_dir}")
        with Xvfb(os.path.join(output, "xvfb.log")) as display:
            say(f"virtual display {display.display}; creating a Wine prefix without the .NET Framework (about 15 s)")
            prefix = WinePrefix.create(os.path.join(work, "prefix"), display.display,
                                       template_settings(windows_path(programs.fake_clickonce), net4_installed=False))
            prefix.start_server()
            prefix.import_registry(proxy_settings(event_service.proxy_port), name="proxy.reg")

            say("starting Fetchwright.exe")
            with open(os.path.join(output, "installer.log"), "wb") as log:
                # The .NET Framework package takes 6 s, so that its progress can be watched.
                installer = prefix.start([programs.fetchwright], log, log,
                                         extra_env={"FAKE_CLICKONCE_RECORD": windows_path(record),
                                                    "FAKE_NET4_DURATION_MS": "6000"})
            started = time.monotonic()
            desktop = Desktop(prefix, programs.window_text)
            try:
                install_bar = drive_installer(desktop, installer, output, timeout)
                exit_code = installer.wait()
                say(f"the installer ended after {time.monotonic() - started:.1f} s")
            except DesktopError as error:
                say(f"could not drive the installer: {error}")
                desktop.screenshot(os.path.join(output, "failure.png"))
                installer.kill()
                installer.wait()
    finally:
        if prefix is not None:
            prefix.kill_server()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)

    events = event_service.event_lines()
    print("\nEvents received (category | data):")
    for line in events:
        print(line)
    if os.path.exists(record):
        with open(record, encoding="utf-8") as stream:
            print(f"\nThe ClickOnce engine stand-in saw: {stream.read().strip()}")
    screenshot = os.path.join(output, "screenshot.png")
    print(f"\nFetchwright.exe exit code: {'none, the demo failed' if exit_code is None else exit_code}")
    shows = f" (the .NET Framework installing, its bar at {install_bar}%)" if install_bar is not None else ""
    print(f"Screenshot: {screenshot}{shows}", flush=True)
    try:
        report_screenshot = event_service.show_report(output)
    finally:
        event_service.stop()
    return DemoResult(exit_code, events, screenshot, install_bar, report_screenshot)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, help="the x64 build folder")
    parser.add_argument("--output", required=True, help="folder for the screenshot and the logs")
    parser.add_argument("--timeout", type=float, default=300, help="seconds the installer may run")
    args = parser.parse_args()

    problem = loopback_only_problem()
    if problem:
        say(f"refusing to run: {problem}")
        return 2
    result = run_demo(DemoPrograms.in_build(args.build_dir), args.output, args.timeout)
    return 1 if result.exit_code is None else result.exit_code


if __name__ == "__main__":
    sys.exit(main())
