"""What a program of the user's, started without elevation, can do against the installer once it
runs elevated (Wine's user always is: elevation type 2): such a program writes the user's
temporary folder, registry and files as it likes. None of it may turn the installer's elevation
into its own code running elevated, or into writes outside the installer's own folders.

- Swap: a program that polls the temporary folders overwrites, replaces or deletes the package
  between its pin check and its start (tools/PackageSwapper.cpp).
- Plant: a DLL that the package loads by bare name, left in the user's temporary folder.
- Link: a folder of the mirror swapped, during the mirror, for a link to another folder (made on
  the Linux side: Wine 8 refuses FSCTL_SET_REPARSE_POINT, and follows a Linux symbolic link as
  Windows follows a junction).
- Hijack: the user's own registration for ".application", and a program planted beside the
  installer under the bare name the machine's registration gives. Wine 8 never merges
  HKCU\\Software\\Classes into HKEY_CLASSES_ROOT, so what is checked is what the engine was
  started with."""

import os
import shutil
import time

import pytest

from installer_runs import CERTIFICATE_BOX, RETRY_BOX, MessageBoxAnswerer, answer_as_a_person, failure_box
from packages import NET4, NET4_FILE, check_ran_from_its_private_folder, not_the_pinned_package, pinned_sha256
from publication import VERSION_FOLDER, published_url
from registry import CLICKONCE_PROGID, NET_FRAMEWORK_SETUP, reg_file
from scenario import json_lines
from testserver import Fault
from wine import windows_path

HELPER_DLL = "PackageHelper.dll"   # what the fake packages load by bare name


# --- Swap ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("mode", ["overwrite", "replace", "delete"])
def test_a_program_of_the_user_cannot_swap_the_package_it_sees(scenario, record_property, mode):
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    log = os.path.join(scenario.artifacts_dir, "swapper.jsonl")
    with open(os.path.join(scenario.artifacts_dir, "swapper.out.txt"), "wb") as output:
        swapper = scenario.prefix.start(
            [scenario.helper_program("PackageSwapper.exe"), mode, "240", windows_path(log), scenario.temp_folder_windows_path(),
             "C:\\windows\\Temp"], output, output, extra_env={"FAKE_PACKAGES_RECORD_DIR":
                                                             windows_path(scenario.package_records_dir)})
    try:
        time.sleep(2)   # polling before the installer starts
        scenario.start_installer({"FAKE_NET4_DURATION_MS": "1000"})
        answerer = MessageBoxAnswerer(scenario, answer_as_a_person)
        exit_code = answerer.until_exit(timeout=240)
    finally:
        swapper.kill()
        swapper.wait()

    attempts = json_lines(log)
    record_property("report:swapper", sorted({(entry["action"], entry["error"]) for entry in attempts}))
    assert attempts, "the swapper never saw the package"
    assert scenario.package_records("impostor") == [], "the swapper's program ran"
    runs = scenario.package_records("net4")
    pin = pinned_sha256(scenario.paths.package_pins, NET4_FILE)
    if exit_code == 0:
        # What ran was the pinned package, from its private folder, every time it ran.
        assert runs and answerer.seen == [CERTIFICATE_BOX]
        assert [run["sha256"] for run in runs] == [pin] * len(runs), "bytes other than the pinned ones ran"
        for run in runs:
            check_ran_from_its_private_folder(run, NET4_FILE, pin)
    else:
        # Or the run stopped with the pin's message: whatever was there was not run.
        assert answerer.seen[-1] == failure_box(not_the_pinned_package(NET4, NET4_FILE)), answerer.seen
        assert answerer.seen[:-1] == [CERTIFICATE_BOX, RETRY_BOX]
        assert runs == []


# --- Plant --------------------------------------------------------------------------------------

def test_a_dll_left_in_the_users_temporary_folder_is_not_loaded_by_the_package(scenario):
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    planted = os.path.join(scenario.temp_folder(), HELPER_DLL)
    shutil.copy(scenario.helper_program("RecordingDll.dll"), planted)

    scenario.start_installer({"FAKE_NET4_DURATION_MS": "1000"})
    assert MessageBoxAnswerer(scenario).until_exit() == 0

    [net4] = scenario.package_records("net4")
    assert net4["helperDll"] == "", f"the package loaded {net4['helperDll']}"
    assert not os.path.exists(planted + ".loaded"), "the planted DLL was loaded"
    check_ran_from_its_private_folder(net4, NET4_FILE, pinned_sha256(scenario.paths.package_pins, NET4_FILE))


# --- Link ---------------------------------------------------------------------------------------

GERMAN = VERSION_FOLDER + "de/LanternRise.resources.dll.deploy"


def test_a_mirror_folder_swapped_for_a_link_receives_nothing_through_it(scenario, record_property):
    # The German resources are answered late: their folder is made by then, their file not yet.
    scenario.server.set_fault(published_url(GERMAN), Fault(delay=6))
    temp = scenario.temp_folder()
    before = set(os.listdir(temp))
    elsewhere = os.path.join(scenario.prefix.path, "drive_c", "elsewhere")
    os.makedirs(elsewhere)

    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario)
    answerer.until(lambda: scenario.server.requests_for(published_url(GERMAN)), timeout=120,
                   what="the request for the German resources")
    [mirror] = [os.path.join(temp, name) for name in set(os.listdir(temp)) - before]
    german = os.path.join(mirror, *VERSION_FOLDER.split("/"), "de")
    os.rename(german, german + ".original")
    os.symlink(elsewhere, german)
    exit_code = answerer.until_exit()

    record_property("report:exit code", exit_code)
    assert os.listdir(elsewhere) == [], "a file was written through the link"
    if exit_code == 0:
        # Written into the folder the installer made, wherever that now is.
        assert os.listdir(german + ".original") == ["LanternRise.resources.dll.deploy"]
    else:
        assert answerer.seen[-1][0] == "Fetchwright", answerer.seen


# --- Hijack -------------------------------------------------------------------------------------

def test_the_engine_is_the_machines_registration_started_by_its_full_path(scenario):
    # A program of the user's registers itself for ".application" (Wine's shell ignores it).
    hijacker = os.path.join(scenario.artifacts_dir, "Hijacker.exe")
    shutil.copy(scenario.paths.fake_clickonce_exe, hijacker)
    scenario.prefix.import_registry(reg_file({
        r"HKEY_CURRENT_USER\Software\Classes\.application": {"@": "Hijack.Manifest"},
        r"HKEY_CURRENT_USER\Software\Classes\Hijack.Manifest\shell\open\command": {
            "@": f'"{windows_path(hijacker)}" "%1"'}}), name="hijack.reg")

    scenario.start_installer()
    assert MessageBoxAnswerer(scenario).until_exit() == 0

    record = scenario.clickonce_record()
    engine = windows_path(scenario.paths.fake_clickonce_exe)
    assert record["path"] == engine
    assert record["commandLine"] == f'"{engine}" "{record["workingFolder"]}\\KelvaraLanternRise.application"'


def test_a_bare_program_name_is_taken_from_system32_never_from_beside_the_installer(scenario):
    # The machine's registration names its engine by a bare name, as Windows' own does
    # ("rundll32.exe dfshim.dll,..."); a program of that name lies beside the installer, in the
    # folder it runs from and in its current folder.
    system32 = os.path.join(scenario.prefix.path, "drive_c", "windows", "system32")
    shutil.copy(scenario.paths.fake_clickonce_exe, os.path.join(system32, "LanternEngine.exe"))
    scenario.prefix.import_registry(reg_file({
        rf"HKEY_LOCAL_MACHINE\Software\Classes\{CLICKONCE_PROGID}\shell\open\command": {
            "@": 'LanternEngine.exe "%1"'}}), name="bare-engine.reg")
    downloads = os.path.join(scenario.artifacts_dir, "Downloads")
    os.makedirs(downloads)
    installer = os.path.join(downloads, "Fetchwright.exe")
    shutil.copy(scenario.paths.fetchwright_exe, installer)
    shutil.copy(scenario.paths.fake_clickonce_exe, os.path.join(downloads, "LanternEngine.exe"))

    scenario.start_installer(exe=installer)
    assert MessageBoxAnswerer(scenario).until_exit() == 0

    record = scenario.clickonce_record()
    assert record["path"].lower() == "c:\\windows\\system32\\lanternengine.exe", record["path"]
