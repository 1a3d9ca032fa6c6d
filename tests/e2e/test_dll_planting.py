"""DLL planting: the installer is run from a Downloads folder, which holds whatever else the browser
saved there. A DLL that records being loaded (tools/RecordingDll.cpp), copied beside a copy of the
installer under the name of every DLL the installer loads at run time, with Wine told to prefer
native DLLs under those names, is never loaded during a full installation; the same copies beside
a program that loads them by bare name (tools/LoadByName.cpp) are, so the test can fail.

The names come from a clean run traced with WINEDEBUG=+loaddll,+module: every DLL the installer's
process loads once its own code runs, that is after the last DLL of its import table has been
initialized. Two kinds are left out, because there Wine 8 does what Windows does not:
- What is loaded before that comes with the import table, which the installer cannot influence.
  Windows takes those DLLs from System32 as KnownDLLs, with their dependencies
  (scripts/lib/check-imports.sh checks that the import table holds nothing else), but Wine has no
  KnownDLLs and looks for them, and for what its own DLLs load while they initialize (its comctl32
  loads uxtheme and the display driver), in the program's folder first.
- What Wine's loader looks for with no search path (traced "in (null)"): the delay-loaded imports
  and forwarded exports of Wine's own DLLs (its uxtheme delay-loads msimg32, its msxml6 forwards to
  msxml3). Wine then searches the program's folder whatever SetDefaultDllDirectories said; Windows
  resolves them within the process's DLL directories.
comctl32 is planted all the same: it comes through the manifest's side-by-side binding, which Wine
honours before the program's folder."""

import dataclasses
import os
import re
import shutil
import subprocess
from typing import Iterable, Set

from installer_runs import MessageBoxAnswerer
from scenario import Scenario
from wine import windows_path

DEFAULT_OVERRIDES = "mscoree,mshtml="   # what every run has: no offer to download Mono or Gecko
SIDE_BY_SIDE = {"comctl32.dll"}
_LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:build_module Loaded L"([^"]+)"', re.IGNORECASE)
_LOOKED_FOR = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:module:load_dll looking for L"([^"]+)" in (.*)$',
                         re.IGNORECASE)
_INITIALIZED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:module:process_attach \(L"([^"]+)",[0-9a-f]+\) - END',
                          re.IGNORECASE)


def run_installer_to_success(scenario: Scenario, extra_env) -> None:
    """A full installation: the ClickOnce engine ran and reported success, and so did the installer."""
    scenario.start_installer(extra_env)
    assert MessageBoxAnswerer(scenario).until_exit() == 0
    events = [(event.category, event.data) for event in scenario.server.events()]
    assert ("ClickOnce installer executed", "Status: success") in events, events
    assert events[-2:] == [("Installation succeeded", ""), ("Installer exited", "")], events
    assert scenario.clickonce_record() is not None, "the ClickOnce engine never ran"


def imported_dlls(path: str) -> Set[str]:
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], check=True, capture_output=True,
                          text=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}


def dlls_loaded_at_run_time(trace: str, exe: str) -> Set[str]:
    """Base names (lowercase) of the DLLs that the installer's process loaded after its import
    table was initialized, less those that Wine's loader loaded at some point after looking for
    them without a search path, from a +pid,+loaddll,+module trace."""
    loads = []          # (line, process, DLL name, looked for without a search path)
    initialized = {}    # (process, DLL name) -> line where its initialization ended
    search_path = {}    # (process, DLL name) -> where the loader last looked for it
    for index, line in enumerate(trace.splitlines()):
        if match := _LOOKED_FOR.match(line):
            search_path[(match.group(1), base_name(match.group(2)))] = match.group(3)
        elif match := _LOADED.match(line):
            process, name = match.group(1), base_name(match.group(2))
            loads.append((index, process, name, search_path.get((process, name)) == "(null)"))
        elif match := _INITIALIZED.match(line):
            initialized.setdefault((match.group(1), match.group(2).lower()), index)
    [installer] = {process for _, process, name, _ in loads if name == base_name(exe)}
    imports = imported_dlls(exe)
    missing = [name for name in imports if (installer, name) not in initialized]
    assert not missing, f"the trace shows no initialization of {missing}"
    entry = max(initialized[(installer, name)] for name in imports)
    at_run_time = [(name, without_path) for index, process, name, without_path in loads
                   if process == installer and index > entry]
    return {name for name, _ in at_run_time} - {name for name, without_path in at_run_time if without_path}


def base_name(path: str) -> str:
    return path.replace("/", "\\").rsplit("\\", 1)[-1].lower()


def plant(folder: str, recording_dll: str, names: Iterable[str]) -> None:
    for name in names:
        shutil.copyfile(recording_dll, os.path.join(folder, name))


def markers(folder: str) -> dict:
    """{planted name: executable of the process that loaded it}"""
    found = {}
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".loaded"):
            with open(os.path.join(folder, entry), encoding="utf-8", errors="replace") as stream:
                found[entry[:-len(".loaded")]] = stream.read()
    return found


def native_first(names: Iterable[str]) -> str:
    modules = sorted(name[:-len(".dll")] if name.endswith(".dll") else name for name in names)
    return f"{DEFAULT_OVERRIDES};{','.join(modules)}=n,b"


def test_no_dll_beside_the_installer_is_loaded_during_a_full_installation(make_scenario, tmp_path, record_property):
    # A clean run, traced: every DLL the installer loads once its code runs.
    clean = make_scenario("clean")
    run_installer_to_success(clean, {"WINEDEBUG": "+pid,+loaddll,+module"})
    with open(os.path.join(clean.artifacts_dir, "installer.stderr.txt"), encoding="utf-8", errors="replace") as s:
        trace = s.read()
    planted = sorted(dlls_loaded_at_run_time(trace, clean.paths.fetchwright_exe) | SIDE_BY_SIDE)
    # What the installer binds late, and what WinINet, CryptoAPI and MSXML bring in after it.
    for expected in ("wininet.dll", "crypt32.dll", "msi.dll", "rsaenh.dll", "msxml6.dll"):
        assert expected in planted, f"{expected} was not among the DLLs loaded at run time: {planted}"
    record_property("report:planted", " ".join(planted))
    clean.tear_down()

    # The same installation from a folder where each of them lies beside the installer.
    downloads = str(tmp_path / "Downloads")
    os.makedirs(downloads)
    installer = os.path.join(downloads, "Fetchwright.exe")
    shutil.copyfile(clean.paths.fetchwright_exe, installer)
    plant(downloads, clean.helper_program("RecordingDll.dll"), planted)
    scenario = make_scenario("planted")
    scenario.paths = dataclasses.replace(scenario.paths, fetchwright_exe=installer)
    scenario._work_dir = downloads   # its current folder too, as when it is opened from Explorer
    overrides = native_first(planted)
    try:
        run_installer_to_success(scenario, {"WINEDLLOVERRIDES": overrides})
    finally:   # a planted DLL that was loaded is the failure to report, even when the run broke down
        assert markers(downloads) == {}, f"planted DLLs loaded (name: process): {markers(downloads)}"

    # Control: the same folder and overrides, and a program that loads the names by themselves.
    load_by_name = os.path.join(downloads, "LoadByName.exe")
    shutil.copyfile(scenario.helper_program("LoadByName.exe"), load_by_name)
    result = scenario.prefix.run([windows_path(load_by_name)] + planted, extra_env={"WINEDLLOVERRIDES": overrides},
                                 cwd=downloads)
    assert result.returncode == 0, result.stdout + result.stderr
    assert sorted(markers(downloads)) == planted, result.stdout
