"""Wine prefixes for the end-to-end tests: a template made once per session, a copy per scenario,
each copy with its own wineserver."""

import os
import shutil
import subprocess
import tempfile
from typing import Dict, List, Optional, Sequence

from registry import UNICODE_REG_HEADER, parse_reg_query, subkeys_in

WINE64 = "/usr/lib/wine/wine64"
WINESERVER64 = "/usr/lib/wine/wineserver64"


def windows_path(path: str) -> str:
    """The Z: drive path of a host path (Wine maps Z: to /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineError(RuntimeError):
    pass


class WinePrefix:
    def __init__(self, path: str, display: str):
        self.path = path
        self.display = display

    def environment(self, extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
        env = {name: value for name, value in os.environ.items() if not name.startswith("WINE")}
        env.update({
            "WINEPREFIX": self.path,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",  # no offer to download Mono or Gecko
            "DISPLAY": self.display,
        })
        env.update(extra or {})
        return env

    @classmethod
    def create(cls, path: str, display: str, registry: Optional[str] = None, timeout: float = 240) -> "WinePrefix":
        """A new prefix with these registry settings (.reg text), its wineserver ended and the
        registry on disk, ready to be copied or started."""
        prefix = cls(path, display)
        prefix._call([WINE64, "wineboot", "--init"], timeout)
        prefix.wait_server(timeout)
        if registry:
            # Not a plain regedit and wineserver -w: after a program as short as regedit in a
            # fresh session, the session's own programs (services, explorer /desktop, plugplay,
            # winedevice, svchost) sometimes never end, so -w never returns (1 run in 6 to 15
            # here). A persistent server ended with -k saves the registry first, and always ends.
            prefix.start_server()
            try:
                prefix.import_registry(registry, name="template.reg")
            finally:
                prefix.stop_server()
        return prefix

    def clone(self, path: str) -> "WinePrefix":
        """A copy, to be used while this prefix's wineserver is not running."""
        subprocess.run(["cp", "-a", self.path, path], check=True)
        return WinePrefix(path, self.display)

    def remove(self) -> None:
        shutil.rmtree(self.path, ignore_errors=True)

    # --- the wineserver -------------------------------------------------------------------

    def start_server(self) -> None:
        """A persistent wineserver, started with this display so the desktop lives on it."""
        # Its daemon would hold captured pipes open, so no output is captured.
        subprocess.run([WINESERVER64, "-p"], env=self.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)

    def stop_server(self, timeout: float = 30) -> None:
        """Ends the wineserver and every program of the prefix; the server writes the registry
        to disk as it ends."""
        subprocess.run([WINESERVER64, "-k"], env=self.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)
        self.wait_server(timeout)

    def wait_server(self, timeout: float = 60) -> None:
        """Waits until the wineserver has ended, that is until every program of the prefix has."""
        try:
            self._call([WINESERVER64, "-w"], timeout)
        except subprocess.TimeoutExpired:
            raise WineError(f"the prefix's programs were still running after {timeout} s: "
                            f"{self.processes() or 'none seen'}") from None

    def processes(self) -> List[str]:
        """Command lines of the processes that run in this prefix (as far as /proc shows them)."""
        marker = b"\0WINEPREFIX=" + self.path.encode() + b"\0"
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as stream:
                    if marker not in b"\0" + stream.read():
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as stream:
                    found.append(f"{pid}: " + stream.read().replace(b"\0", b" ").decode("utf-8", "replace").strip())
            except OSError:
                continue
        return found

    def kill_server(self) -> None:
        """stop_server for tearing down: never fails."""
        try:
            self.stop_server()
        except (WineError, subprocess.TimeoutExpired):
            pass

    # --- programs -------------------------------------------------------------------------

    def run(self, args: List[str], timeout: float = 60, extra_env: Optional[Dict[str, str]] = None,
            cwd: Optional[str] = None) -> subprocess.CompletedProcess:
        """Runs wine64 with args and waits; output captured as text."""
        return _run_capturing([WINE64] + args, self.environment(extra_env), timeout, cwd)

    def run_repeatable(self, args: List[str], timeout: float = 60, attempts: int = 3) -> subprocess.CompletedProcess:
        """run for a program that changes nothing, or the same each time: a run that fails is made
        again, up to attempts runs. Now and then a Wine program fails for reasons of the host (its
        loader aborts as the program exits, or regedit ends with 1 and says nothing), and the next
        run succeeds. Returns the first successful run, or else the last."""
        for _ in range(attempts):
            result = self.run(args, timeout=timeout)
            if result.returncode == 0:
                break
        return result

    def start(self, args: List[str], stdout, stderr, extra_env: Optional[Dict[str, str]] = None,
              cwd: Optional[str] = None, launcher: Sequence[str] = ()) -> subprocess.Popen:
        """Starts wine64 with args in the background, through launcher (a command that runs the
        rest of its command line, such as nsenter) when one is given."""
        return subprocess.Popen([*launcher, WINE64] + args, env=self.environment(extra_env), cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)

    # --- registry -------------------------------------------------------------------------

    def import_registry(self, reg_text: str, name: str = "settings.reg") -> None:
        """REGEDIT4 text, or Registry Editor 5 text, which regedit reads as such only in UTF-16."""
        reg_path = os.path.join(os.path.dirname(self.path.rstrip("/")), name)
        encoding = "utf-16" if reg_text.startswith(UNICODE_REG_HEADER) else "ascii"
        with open(reg_path, "w", encoding=encoding, newline="") as stream:
            stream.write(reg_text)
        result = self.run_repeatable(["regedit", "/S", windows_path(reg_path)], timeout=120)
        if result.returncode != 0:
            raise WineError(f"regedit /S {reg_path} failed ({result.returncode}): {result.stderr}")

    def query_key(self, key: str) -> Dict[str, object]:
        """The values of key ({} when it does not exist)."""
        return parse_reg_query(self._reg_query(key)).get(key, {})

    def query_value(self, key: str, name: str):
        """A value of key: int for REG_DWORD, text otherwise; None when missing."""
        return self.query_key(key).get(name)

    def key_exists(self, key: str) -> bool:
        return self._reg_query(key) != ""

    def subkeys(self, key: str) -> List[str]:
        return subkeys_in(self._reg_query(key), key)

    def delete_key(self, key: str) -> None:
        """Deletes key with everything below it; it must exist."""
        result = self.run(["reg", "delete", key, "/f"])
        if result.returncode != 0 or self.key_exists(key):
            raise WineError(f"reg delete {key} failed ({result.returncode}): {result.stderr!r}")

    def _reg_query(self, key: str) -> str:
        """reg query's output, which for an existing key without values is a bare line end;
        empty when the key does not exist (exit code 1)."""
        result = self.run(["reg", "query", key])
        if result.returncode == 1:
            return ""
        if result.returncode != 0 or (result.stdout.strip() and key.lower() not in result.stdout.lower()):
            raise WineError(f"reg query {key} failed ({result.returncode}): {result.stdout!r} {result.stderr!r}")
        return result.stdout

    def _call(self, args: List[str], timeout: float) -> None:
        result = _run_capturing(args, self.environment(), timeout)
        if result.returncode != 0:
            raise WineError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr[-2000:]}")


def _run_capturing(args: List[str], env: Dict[str, str], timeout: float,
                   cwd: Optional[str] = None) -> subprocess.CompletedProcess:
    """subprocess.run with output captured through files: Wine's background processes (services,
    explorer) inherit the output handles and would keep pipes open for as long as they run."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise
        stdout.seek(0)
        stderr.seek(0)
        return subprocess.CompletedProcess(args, code, stdout.read().decode("utf-8", "replace"),
                                           stderr.read().decode("utf-8", "replace"))
