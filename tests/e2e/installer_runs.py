"""Installer runs that several tests share."""

import re
import time
from re import Pattern
from typing import Callable, List, Optional, Sequence, Tuple, Union

from desktop import Window, window_gone
from packages import NET4
from scenario import CERTIFICATE_URL, INSTALLER_TITLE, Scenario, is_installer_dialog
from soap_events import check_event_requests
from testserver import Fault

CERTIFICATE_NOTICE = (
    "Lantern Rise will now install Kelvara certificate to this computer. It is required for your security, and it "
    "will allow your computer to check Kelvara products digital signatures and verify if they are original and "
    "secure. Windows will now ask you if you agree to install Kelvara certificate to this computer, please click Yes.")
RETRY_QUESTION = (
    "Can not download files required to install Kelvara Lantern Rise! Please check your Internet connection, as well "
    "as make you sure that your firewall, antivirus or other security software doesn't block Kelvara Lantern Rise "
    "Installer from accessing Internet, and try again.")
RESTART_PROMPT = ("Restart is required to finish Kelvara Lantern Rise installation. After restart, please run Kelvara "
                  "Lantern Rise installer again. Do you want to restart computer now?")
CERTIFICATE_BOX = (INSTALLER_TITLE, CERTIFICATE_NOTICE, ["OK"])  # as MessageBoxAnswerer.seen lists a box
RETRY_BOX = (INSTALLER_TITLE, RETRY_QUESTION, ["Retry", "Cancel"])
RESTART_BOX = ("Lantern Rise", RESTART_PROMPT, ["Yes", "No"])
# The failure after the deployment manifest's download was given up.
MANIFEST_DOWNLOAD_FAILED = ("Kelvara Lantern Rise application manifest downloading failed. Check your Internet "
                            "connection and try again. Contact support if you need help.")

WINDOWS_VERSION = re.compile(r"Windows .+ \(\d+ cores\)( Service Pack \d+\.\d+)?")
MEMORY_AMOUNT = re.compile(r"\d+ M")
ExpectedEvent = Tuple[str, Union[str, Pattern]]  # (category, data: exact text or a pattern it must match)

PREREQUISITES = ("Windows Installer 3.1", "Internet Explorer", NET4)
STARTED = [("Installer started", ""), ("Windows Version", WINDOWS_VERSION), ("Memory Amount", MEMORY_AMOUNT),
           ("Certificate installation succeeded", "")]
DEPLOYED = [("ClickOnce Installation Started", ""), ("Application manifest downloaded", ""),
            ("Application manifest parsed", ""), ("Executable manifest downloaded", ""),
            ("Executable manifest parsed", ""), ("Application files downloaded", "")]
SUCCEEDED = [("Installation succeeded", ""), ("Installer exited", "")]
FAILED = [("Installation failed", ""), ("Installer exited", "")]


def prerequisite_checks(missing=()) -> List[ExpectedEvent]:
    """The check of the three prerequisites, those named in missing found missing; when none is,
    the stage's closing event."""
    events = []
    for name in PREREQUISITES:
        found = "Prerequisite requires installation" if name in missing else "Prerequisite is already installed"
        events += [("Checking prerequisite", name), (found, name)]
    return events if missing else events + [("All prerequisites are already installed", "")]


def prerequisite_fetched(name: str) -> List[ExpectedEvent]:
    """One missing prerequisite downloaded and its installer started."""
    return [("Downloading prerequisite", name), ("Prerequisite download succeeded", name),
            ("Installing prerequisite", name)]


def engine_ran(status: str = "Status: success") -> List[ExpectedEvent]:
    return [("ClickOnce installer executed", status)]


SUCCESS_EVENTS = STARTED + prerequisite_checks() + DEPLOYED + engine_ran() + SUCCEEDED
EVENTS_BEFORE_DEPLOYMENT = STARTED + prerequisite_checks() + DEPLOYED[:1]
CANCELLED = [("User clicked Cancel", "")] + FAILED

# The box of a failure that ends the run: the executable's name as caption, OK alone.
FAILURE_CAPTION = "Fetchwright"


def failure_box(text: str) -> Tuple[str, str, List[str]]:
    return (FAILURE_CAPTION, text, ["OK"])


def check_run_events(requests, expected: List[ExpectedEvent]) -> list:
    """Every request a well-formed event, and the events exactly these, in this order: each
    category, and its data equal to the text or matching the pattern. Returns the events."""
    events = check_event_requests(requests)
    actual = [(event.category, event.data) for event in events]
    # A data text that matches its pattern is shown as the pattern, so a difference stands out.
    shown = [(category, want if isinstance(want, Pattern) and category == wanted and want.fullmatch(data) else data)
             for (category, data), (wanted, want) in zip(actual, expected)] + actual[len(expected):]
    assert shown == expected
    return events


def cancel_while_certificate_is_fetched(scenario: Scenario, on_dialog: Callable[[Window], None] = None) -> int:
    """Runs the installer and presses Cancel on its dialog while the worker waits for the root
    certificate, which the server holds back; returns the exit code. on_dialog sees the dialog
    as it is just before the press.

    Waiting for that request first makes the order of events certain: the worker has sent all
    it sends before the certificate, and its certificate box cannot cover the dialog."""
    scenario.server.set_fault(CERTIFICATE_URL, Fault(hang=True))
    installer = scenario.start_installer()
    scenario.desktop.wait_for_window(is_installer_dialog, timeout=90, what="installer dialog")
    assert scenario.server.wait_for(lambda: any(r.url == CERTIFICATE_URL for r in scenario.server.requests),
                                    timeout=60), "the installer never asked for the root certificate"
    dialog = scenario.desktop.wait_for_window(is_installer_dialog, timeout=10, what="installer dialog")
    scenario.screenshot("dialog")
    if on_dialog:
        on_dialog(dialog)
    press_cancel(scenario, dialog)
    return installer.wait(timeout=60)


def press_cancel(scenario: Scenario, dialog: Window) -> float:
    """Clicks Cancel on the installer's dialog until the dialog is gone or the installer has
    ended; time.monotonic() when the click began."""
    installer = scenario.installer
    pressed_at = time.monotonic()
    # The click sends "User clicked Cancel" (bounded to 5 s) before the dialog closes: wait longer
    # than that before another click.
    scenario.desktop.press(dialog, button="Cancel", wait_seconds=10,
                           took_effect=lambda windows: not installer.running or window_gone(dialog, windows))
    return pressed_at


def button_captions(box: Window) -> List[str]:
    return [control.text.replace("&", "") for control in box.controls_of("Button") if control.visible]


def answer_as_a_person(box: Window) -> str:
    """OK on notices and failures, No to the restart, Cancel when asked to retry: a person who
    gives up."""
    captions = button_captions(box)
    return "No" if "No" in captions else "Cancel" if "Retry" in captions else "OK"


# Windows' own prompt for a proxy's login (InternetErrorDlg), as Wine draws it.
LOGIN_PROMPT_TITLE = "Enter Network Password"


def is_login_prompt(window: Window) -> bool:
    return window.title == LOGIN_PROMPT_TITLE and window.cls == "#32770"


def seen_as(box: Window) -> Tuple[str, str, List[str]]:
    """(caption, text, buttons) of a box, as MessageBoxAnswerer.seen lists it."""
    return (box.title, box.message_text, button_captions(box))


def wait_for_message_box(scenario: Scenario, *captions: str, timeout: float = 90) -> Window:
    """The first box with one of these captions; fails at once when the installer ends without one."""
    deadline = time.monotonic() + timeout
    while True:
        windows = scenario.desktop.windows()
        for window in windows:
            if window.is_message_box and window.title in captions:
                return window
        if not scenario.installer.running:
            raise AssertionError(f"the installer ended (exit code {scenario.installer.wait(timeout=1)}) without "
                                 f"a {captions} box; events: {scenario.server.categories()}")
        if time.monotonic() >= deadline:
            raise AssertionError(f"no {captions} box within {timeout} s; windows: "
                                 f"{[(window.title, window.message_text) for window in windows]}")
        time.sleep(0.3)


class MessageBoxAnswerer:
    """Watches the screen while the installer runs, as a person at it would: each message box that
    appears is read, kept as a screenshot and answered by clicking its button; the proxy's login
    prompt, when a login is given, is typed into.

    A modal box blocks the run until it is answered, so polling cannot miss one."""

    POLL_SECONDS = 0.3

    def __init__(self, scenario: Scenario, button: Union[str, Callable[[Window], str]] = "OK",
                 logins: Sequence[Optional[Tuple[str, str]]] = ()):
        """button: the button to click on every box, or a function that picks it for a box.
        logins: what to give each login prompt in turn, (user, password) typed as a keyboard
        types, or None for its Cancel button; a prompt beyond them fails the test."""
        self._scenario = scenario
        self._button = button if callable(button) else lambda box: button
        self._logins = list(logins)
        self.boxes = []  # the boxes seen, in order: desktop.Window as first read
        self.seen_at = []  # time.monotonic() when each was first read
        self.prompts = []  # the login prompts seen, in order

    @property
    def seen(self) -> List[Tuple[str, str, List[str]]]:
        """(caption, text, buttons) of each box seen, in order."""
        return [seen_as(box) for box in self.boxes]

    def look(self) -> None:
        """One look at the screen; answers the message box or login prompt on it, if any, and
        waits until it is gone."""
        windows = self._scenario.desktop.windows()
        prompt = next((window for window in windows if is_login_prompt(window)), None)
        if prompt is not None:
            self._log_in(prompt)
            return
        box = next((window for window in windows if window.is_message_box), None)
        if box is None:
            return
        self.boxes.append(box)
        self.seen_at.append(time.monotonic())
        self._scenario.screenshot("message-box")
        self._scenario.desktop.press(box, button=self._button(box))

    def _log_in(self, prompt: Window) -> None:
        self.prompts.append(prompt)
        self._scenario.screenshot("login-prompt")
        if len(self.prompts) > len(self._logins):
            raise AssertionError(f"login prompt number {len(self.prompts)}, only {len(self._logins)} expected")
        login = self._logins[len(self.prompts) - 1]
        desktop = self._scenario.desktop
        if login is None:
            desktop.press(prompt, button="Cancel")
            return
        user, password = login
        # What a person does: the user name, Tab to the password, the password, Enter. The name
        # shows in its field; the password does not, and the prompt going away on Enter is the
        # screen's word that it took the login.
        desktop.type_text(prompt, user)
        desktop.press(prompt, key="Tab", took_effect=lambda windows: True, attempts=1)
        desktop.type_text(prompt, password, took_effect=lambda windows: True)
        desktop.press(prompt, key="Return", wait_seconds=10, attempts=1)

    def until(self, condition: Callable[[], bool], timeout: float, what: str) -> None:
        """Keeps answering boxes until condition() holds."""
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() >= deadline:
                seen = [(box.title, box.message_text) for box in self.boxes]
                raise AssertionError(f"{what} did not happen within {timeout} s; message boxes seen: {seen}")
            self.look()
            time.sleep(self.POLL_SECONDS)

    def until_exit(self, timeout: float = 120) -> int:
        """Answers boxes for the rest of the run; the installer's exit code."""
        installer = self._scenario.installer
        self.until(lambda: not installer.running, timeout, "the installer's exit")
        return installer.wait(timeout=10)
