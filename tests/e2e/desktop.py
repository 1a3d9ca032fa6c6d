"""What a person does at the screen: find windows, read them, press keys, click, take screenshots.

Every key and click goes through Desktop.press, and typing through Desktop.type_text; both judge
by what the screen shows afterwards (see press for why the tool's exit code cannot tell). Keys
go as a keyboard gives them: the window is made the active one, then the key goes to whatever
has the focus (see _send_key).

Windows are read through WindowText.exe (run in the scenario's prefix), since Wine draws its
message boxes itself; keys, clicks and screenshots go through the X display.
"""

import json
import os
import re
import subprocess
import time
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple

from wine import WinePrefix


@dataclass
class Control:
    id: int
    cls: str
    text: str
    visible: bool
    rect: List[int]  # screen coordinates: left, top, right, bottom
    position: Optional[int] = None  # a progress bar's position; None for other controls

    @property
    def center(self):
        return (self.rect[0] + self.rect[2]) // 2, (self.rect[1] + self.rect[3]) // 2


@dataclass
class Window:
    hwnd: int
    pid: int
    cls: str
    title: str
    visible: bool
    rect: List[int]
    controls: List[Control]

    def controls_of(self, cls: str) -> List[Control]:
        return [control for control in self.controls if control.cls.lower() == cls.lower()]

    def button(self, text: str) -> Optional[Control]:
        """The button whose caption, without its & accelerator mark, is text."""
        for control in self.controls_of("Button"):
            if control.text.replace("&", "") == text:
                return control
        return None

    def bar_below(self, label: Control) -> Control:
        """The progress bar drawn right under a label."""
        bars = [bar for bar in self.controls_of("msctls_progress32") if bar.rect[1] >= label.rect[3]]
        if not bars:
            raise DesktopError(f"no progress bar below {label.text!r}")
        return min(bars, key=lambda bar: bar.rect[1])

    @property
    def static_texts(self) -> List[str]:
        return [control.text for control in self.controls_of("Static") if control.text]

    @property
    def is_message_box(self) -> bool:
        """A dialog with text and captioned buttons but no progress bars (the installer's dialog
        has four). Wine puts a message box on the screen with its text before its buttons have
        their captions; until they have, it is not taken for a box, so that nobody reads a half-built
        box and picks an answer from the buttons it does not show yet."""
        buttons = [control for control in self.controls_of("Button") if control.visible]
        return (self.cls == "#32770" and not self.controls_of("msctls_progress32") and bool(self.static_texts)
                and bool(buttons) and all(control.text for control in buttons))

    @property
    def message_text(self) -> str:
        return "\n".join(self.static_texts)


class DesktopError(AssertionError):
    pass


def window_gone(window: Window, windows: List[Window]) -> bool:
    return all(other.hwnd != window.hwnd for other in windows)


def describe_windows(windows: List[Window]) -> str:
    """What a person would read on the screen, for failure messages: each window's title, class
    and text (a box's message, else its visible controls' texts)."""
    def text(window: Window) -> str:
        if window.is_message_box:
            return window.message_text.replace("\n", " / ")
        return " / ".join(control.text for control in window.controls if control.visible and control.text)
    return "; ".join(f"{window.title!r} ({window.cls}): {text(window)}" for window in windows) or "none"


class Desktop:
    def __init__(self, prefix: WinePrefix, window_text_exe: str):
        self.prefix = prefix
        self.window_text_exe = window_text_exe

    @property
    def _x_env(self):
        return dict(os.environ, DISPLAY=self.prefix.display)

    # --- reading ------------------------------------------------------------------------------

    def windows(self, include_hidden: bool = False) -> List[Window]:
        """Top-level windows (visible ones unless include_hidden), each with all its controls."""
        args = [self.window_text_exe] + (["--all"] if include_hidden else [])
        # Reading the screen changes nothing, so a failed read is made again: a loader that aborts
        # as the program exits ("Inconsistency detected by ld.so: dl-fini.c") says nothing
        # about the windows.
        result = self.prefix.run_repeatable(args, timeout=60)
        if result.returncode != 0:
            raise DesktopError(f"WindowText.exe failed ({result.returncode}): {result.stderr}")
        windows = []
        for line in result.stdout.splitlines():
            if line.strip():
                data = json.loads(line)
                controls = [Control(c["id"], c["class"], c["text"], c["visible"], c["rect"], c.get("position"))
                            for c in data["controls"]]
                windows.append(Window(data["hwnd"], data["pid"], data["class"], data["text"], data["visible"],
                                      data["rect"], controls))
        return windows

    def wait_for_window(self, condition: Callable[[Window], bool], timeout: float, what: str = "window",
                        poll: float = 0.3) -> Window:
        deadline = time.monotonic() + timeout
        while True:
            for window in self.windows():
                if condition(window):
                    return window
            if time.monotonic() >= deadline:
                raise DesktopError(f"no {what} within {timeout} s; windows: {describe_windows(self.windows())}")
            time.sleep(poll)

    # --- acting -------------------------------------------------------------------------------

    PRESS_ATTEMPTS = 3
    PRESS_WAIT_SECONDS = 5.0  # for the effect of one press, before the next attempt

    def press(self, window: Window, *, key: Optional[str] = None, button: Optional[str] = None,
              took_effect: Optional[Callable[[List[Window]], bool]] = None, attempts: int = PRESS_ATTEMPTS,
              wait_seconds: float = PRESS_WAIT_SECONDS, poll: float = 0.2) -> List[Window]:
        """Presses a key on window (an X keysym such as "Return", pressed while that window is the
        active one) or clicks its button with this caption, as a person would; returns the windows
        on screen once took_effect(windows) holds. By default the press took effect when the window
        is gone.

        The press is judged by the screen afterwards, never by the tool's exit code. A press the
        screen does not show within wait_seconds is repeated while the window is still up (another
        window may have taken the focus between the activation and the key); after attempts such
        waits this fails, naming the windows on screen."""
        if (key is None) == (button is None):
            raise ValueError("press takes a key or a button")
        what = f"key {key}" if key is not None else f"button {button!r}"
        if took_effect is None:
            took_effect = lambda windows: window_gone(window, windows)
        tool_errors = []
        target: Optional[Window] = window
        presses = 0
        for _ in range(attempts):
            if target is not None:
                presses += 1
                try:
                    if key is not None:
                        self._send_key(target, key)
                    else:
                        self._click_button(target, button)
                except DesktopError as error:  # the screen tells whether the press took effect all the same
                    tool_errors.append(f"press {presses}: {error}")
            done, windows = self._wait_for_effect(took_effect, wait_seconds, poll)
            if done:
                return windows
            # Read afresh: a button may have moved, and a window that is gone takes no press.
            target = next((current for current in windows if current.hwnd == window.hwnd), None)
        raise DesktopError(
            f"{what} on {window.title!r} took no effect within {attempts} x {wait_seconds} s ({presses} presses, "
            f"the window {'still up' if target else 'gone'}); tool errors: {'; '.join(tool_errors) or 'none'}; "
            f"windows on screen: {describe_windows(windows)}")

    def _click_button(self, window: Window, text: str) -> None:
        button = window.button(text)
        if button is None:
            raise DesktopError(f"no button {text!r} in {window.title!r}: {[c.text for c in window.controls]}")
        # Windows screen coordinates are X root coordinates (no window manager).
        x, y = button.center
        self._xdotool("mousemove", str(x), str(y), "click", "1")

    def type_text(self, window: Window, text: str, *,
                  took_effect: Optional[Callable[[List[Window]], bool]] = None,
                  wait_seconds: float = PRESS_WAIT_SECONDS, poll: float = 0.2) -> List[Window]:
        """Types text into the focused field of window as a keyboard does (the window made the
        active one, then the keys); returns the windows on screen once took_effect(windows)
        holds, by default once a control of that window shows the text. Typing is never repeated,
        since a second try would add the text twice: when the screen does not show it within
        wait_seconds this fails, naming the windows on screen. (A password field does not show
        what was typed: give took_effect.)"""
        if took_effect is None:
            took_effect = lambda windows: any(text in control.text for current in windows
                                              if current.hwnd == window.hwnd for control in current.controls)
        error = ""
        try:
            self._activate(window)
            self._xdotool("type", "--", text)
        except DesktopError as failure:
            error = str(failure)
        done, windows = self._wait_for_effect(took_effect, wait_seconds, poll)
        if not done:
            raise DesktopError(f"typing {text!r} into {window.title!r} took no effect within {wait_seconds} s; "
                               f"tool error: {error or 'none'}; windows on screen: {describe_windows(windows)}")
        return windows

    def _wait_for_effect(self, took_effect: Callable[[List[Window]], bool], wait_seconds: float,
                         poll: float) -> Tuple[bool, List[Window]]:
        """Reads the screen until took_effect(windows) holds or wait_seconds have passed: whether
        it held, and the windows last read."""
        deadline = time.monotonic() + wait_seconds
        while True:
            windows = self.windows()
            if took_effect(windows):
                return True, windows
            if time.monotonic() >= deadline:
                return False, windows
            time.sleep(poll)

    def _send_key(self, window: Window, keysym: str) -> None:
        """A key as a keyboard gives it: the window is made the active one, then the key goes
        through the X server's test extension (XTEST) to whatever has the focus, the way a
        physical key does. Never with xdotool's --window option, which sends synthetic events
        (XSendEvent) to the window: when the key-down closes a box, its key-up never arrives,
        Wine then takes the key as still held, and the next box of the same thread answers
        itself with its default button, unseen."""
        self._activate(window)
        self._xdotool("key", keysym)

    def _activate(self, window: Window) -> None:
        """Makes window the active one, with the keyboard focus, as a window manager does when a
        person brings a window to the front; a box comes up active, and then this changes nothing.

        There is no window manager on the display, and xdotool's windowactivate needs one. So the
        two halves of what one does are done apart, in this order: Wine makes the window its
        active one (ActivateWindow.exe, beside WindowText.exe, returns once it is), then the X
        input focus moves to it (windowfocus). The other order fails: the Wine window that loses
        the X focus while it is still the active one deactivates, and keys then reach no window.
        Nor does Wine move the X focus itself when a window is activated from another process."""
        activator = os.path.join(os.path.dirname(self.window_text_exe), "ActivateWindow.exe")
        result = self.prefix.run([activator, str(window.hwnd)], timeout=30)
        if result.returncode != 0:
            raise DesktopError(f"{window.title!r} did not become the active window "
                               f"(ActivateWindow.exe exit code {result.returncode})")
        self._xdotool("windowfocus", "--sync", self._x_window_id(window))

    def _x_window_id(self, window: Window) -> str:
        """The X window of a Windows window: same title and, with no window manager, same rectangle."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(window.title)}$"],
                                env=self._x_env, capture_output=True, text=True, timeout=30, check=False)
        for x_id in result.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", x_id], env=self._x_env,
                                      capture_output=True, text=True, timeout=30, check=False).stdout
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            left, top = int(values.get("X", -1)), int(values.get("Y", -1))
            width, height = int(values.get("WIDTH", -1)), int(values.get("HEIGHT", -1))
            if [left, top, left + width, top + height] == window.rect:
                return x_id
        raise DesktopError(f"no X window for {window.title!r} at {window.rect}")

    def screenshot(self, path: str) -> None:
        subprocess.run(["import", "-window", "root", path], env=self._x_env, capture_output=True, timeout=60,
                       check=True)

    def _xdotool(self, *args: str) -> None:
        try:
            result = subprocess.run(["xdotool", *args], env=self._x_env, capture_output=True, text=True, timeout=30,
                                    check=False)
        except subprocess.TimeoutExpired:
            raise DesktopError(f"xdotool {' '.join(args)} did not end within 30 s") from None
        if result.returncode != 0:
            raise DesktopError(f"xdotool {' '.join(args)} failed: {result.stderr}")
