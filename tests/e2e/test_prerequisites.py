"""The prerequisite stage end to end, with the fake packages served at their real paths: a
missing .NET Framework downloaded and installed while the dialog follows it, a second run that
finds everything, the restart prompt, the installers' failure codes, a pinned package that is
not a program, and a package that is not the pinned one.

The template prefix has all three prerequisites; a scenario removes the registry key of the one
it needs missing, as a fresh prefix lacks the .NET Framework's."""

import fnmatch
import os
import time
from operator import itemgetter

import pytest

from installer_runs import (CERTIFICATE_BOX, DEPLOYED, FAILED, RESTART_BOX, RETRY_BOX, STARTED, SUCCEEDED,
                            SUCCESS_EVENTS, MessageBoxAnswerer, answer_as_a_person, check_run_events, engine_ran,
                            failure_box, prerequisite_checks, prerequisite_fetched)
from packages import (CHAINER_NAME, NET4, NET4_ARGUMENTS, NET4_FILE, NET4_URL, PACKAGE_RECORDS, PREREQUISITES_URL,
                      TRY_AGAIN, WINDOWS_INSTALLER_URL, check_ran_from_its_private_folder, not_the_pinned_package,
                      package_file, pinned_sha256, private_packages)
from publication import DOWNLOAD_HOST, EXPECTED_DOWNLOADS, PUBLICATION_URL, files_in_any_order
from registry import INTERNET_EXPLORER, NET4_CLIENT, NET_FRAMEWORK_SETUP, RUN_ONCE
from scenario import Scenario, is_installer_dialog
from testserver import Fault
from wine import windows_path

IE = "Internet Explorer"
# What the Windows description that Wine gives (Windows 7 x64 or a later version) picks.
IE_URL = PREREQUISITES_URL + "IE9-Windows7-x64-enu.exe"
PACKAGE_AGENT = "Kelvara Lantern Rise Installer"
EXIT_CODE_SETTINGS = {"net4": "FAKE_NET4_EXIT_CODE", "internet-explorer": "FAKE_INTERNET_EXPLORER_EXIT_CODE"}


def failed_with_reason(name: str, reason: str) -> str:
    return f"{name} installation failed. {reason}{TRY_AGAIN}"


def failed_with_code(name: str, code: int) -> str:
    return f"{name} installation failed, error code is {code}.{TRY_AGAIN}"


def failed_to_run(name: str) -> str:
    return f"{name} installation failed, can not run prerequisite installer.{TRY_AGAIN}"


# (URL, user agent) of every request of a successful run, after the prerequisites' packages.
APPLICATION_DOWNLOADS = files_in_any_order(
    [(f"http://{DOWNLOAD_HOST}{path}", agent) for path, agent in EXPECTED_DOWNLOADS[1:]],
    itemgetter(0))


def downloads(requests):
    """(URL with its path decoded, user agent) of every request but the events, in order but for
    the application files, which download side by side."""
    return files_in_any_order([(f"http://{request.host}{request.path}", request.header("User-Agent"))
                               for request in requests if not request.is_event],
                              itemgetter(0))


def programs_under(folder: str):
    """Every program file anywhere below folder (the user's temporary folder holds no package)."""
    return sorted(os.path.join(parent, name) for parent, _, names in os.walk(folder)
                  for name in names if fnmatch.fnmatch(name.lower(), "*.exe"))


def package_runs(scenario: Scenario):
    return {package: scenario.package_records(package) for package in PACKAGE_RECORDS}


def dialog_now(scenario: Scenario):
    return next((window for window in scenario.desktop.windows() if is_installer_dialog(window)), None)


def labelled_bars(dialog):
    """{label text: (label visible, bar visible, bar position)} of the dialog's four pairs."""
    pairs = {}
    for label in dialog.controls_of("Static"):
        if label.text:
            bar = dialog.bar_below(label)
            pairs[label.text] = (label.visible, bar.visible, bar.position)
    return pairs


# --- a missing .NET Framework ------------------------------------------------------------------

def test_missing_net_framework_is_fetched_and_installed_and_the_next_run_finds_it(scenario, record_property):
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    temp, windows_temp = scenario.temp_folder(), scenario.windows_temp_folder()
    assert private_packages(windows_temp) == []
    # Ten progress steps over 8 s, read by the installer once a second.
    scenario.start_installer({"FAKE_NET4_DURATION_MS": "8000"})
    answerer = MessageBoxAnswerer(scenario)

    mid_install = {}

    def install_bar_partly_filled() -> bool:
        if "Installing prerequisite" not in scenario.server.categories():
            return False
        dialog = dialog_now(scenario)
        if dialog is None:
            return False
        pairs = labelled_bars(dialog)
        installing = pairs.get("Installing prerequisites (1 of 1)...")
        if installing is None or not 0 < (installing[2] or 0) < 100:
            return False
        mid_install.update(pairs, packages=private_packages(windows_temp), user_temp=programs_under(temp))
        scenario.screenshot("installing-net-framework")
        return True

    answerer.until(install_bar_partly_filled, timeout=120, what="the install bar partly filled")
    record_property("report:install bar", mid_install["Installing prerequisites (1 of 1)..."][2])
    assert mid_install["Checking prerequisites (3 of 3)..."] == (True, True, 100)
    assert mid_install["Downloading prerequisites (1 of 1)..."] == (True, True, 100)
    assert mid_install["Installing prerequisites (1 of 1)..."][:2] == (True, True)
    assert mid_install["Downloading application..."][:2] == (False, False), mid_install
    [package] = mid_install["packages"]
    assert package.endswith(os.sep + NET4_FILE), "the package is not in its private folder while it runs"
    assert mid_install["user_temp"] == []

    assert answerer.until_exit() == 0
    assert answerer.seen == [CERTIFICATE_BOX]
    check_run_events(scenario.server.event_requests(),
                     STARTED + prerequisite_checks(missing=[NET4]) + prerequisite_fetched(NET4)
                     + [("Prerequisite installation succeeded", NET4)] + DEPLOYED + engine_ran() + SUCCEEDED)
    assert downloads(scenario.server.requests) == [
        (PREREQUISITES_URL + "kelvaraca-x509.cer", PACKAGE_AGENT), (NET4_URL, PACKAGE_AGENT)] + APPLICATION_DOWNLOADS
    runs = package_runs(scenario)
    [net4] = runs.pop("net4")
    assert runs == {"windows-installer": [], "internet-explorer": []}
    assert (net4["exitCode"], net4["errors"], net4["arguments"]) == (0, [], NET4_ARGUMENTS)
    assert (net4["pipe"], net4["section"], net4["finishedFlagSet"], net4["registrySet"]) == (
        CHAINER_NAME, "opened", True, True)
    check_ran_from_its_private_folder(net4, NET4_FILE, pinned_sha256(scenario.paths.package_pins, NET4_FILE))
    assert private_packages(windows_temp) == [] and programs_under(temp) == []
    assert scenario.prefix.query_value(NET4_CLIENT, "Install") == 1
    assert scenario.clickonce_record() is not None

    # The same computer again: everything is found, nothing is fetched but the application.
    requests_before = len(scenario.server.requests)
    scenario.start_installer()
    second = MessageBoxAnswerer(scenario)
    assert second.until_exit() == 0
    assert second.seen == []
    later = scenario.server.requests[requests_before:]
    check_run_events([request for request in later if request.is_event], SUCCESS_EVENTS)
    assert downloads(later)[1:] == APPLICATION_DOWNLOADS
    assert len(scenario.package_records("net4")) == 1


@pytest.mark.parametrize("exit_code", [3010, 1641])
def test_restart_asked_for_by_the_net_framework_installer_declined(scenario, exit_code):
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    scenario.start_installer({"FAKE_NET4_EXIT_CODE": str(exit_code), "FAKE_NET4_DURATION_MS": "1000"})
    answerer = MessageBoxAnswerer(scenario, answer_as_a_person)

    assert answerer.until_exit() == 1
    assert answerer.seen == [CERTIFICATE_BOX, RESTART_BOX]
    check_run_events(scenario.server.event_requests(),
                     STARTED + prerequisite_checks(missing=[NET4]) + prerequisite_fetched(NET4)
                     + [("Restart is required", ""), ("Autorun registration succeeded", ""),
                        ("User cancelled reboot", "")] + FAILED)
    # Quoted: a path with spaces would otherwise run another program at the next sign-in.
    assert scenario.prefix.query_value(RUN_ONCE, "Lantern Rise") == f'"{windows_path(scenario.paths.fetchwright_exe)}"'
    assert [record["exitCode"] for record in scenario.package_records("net4")] == [exit_code]
    assert not [url for url, _ in downloads(scenario.server.requests) if url.startswith(PUBLICATION_URL)]
    assert scenario.clickonce_record() is None


# --- failures ----------------------------------------------------------------------------------

@pytest.mark.parametrize("missing_key, name, package_url, record, exit_code, message", [
    pytest.param(NET_FRAMEWORK_SETUP, NET4, NET4_URL, "net4", 1602,
                 failed_with_reason(NET4, "The user canceled installation."), id="net framework 1602"),
    pytest.param(NET_FRAMEWORK_SETUP, NET4, NET4_URL, "net4", 1603,
                 failed_with_reason(NET4, "A fatal error occurred during installation."), id="net framework 1603"),
    # Internet Explorer's package has no restart codes: 3010 is a failure like any other code.
    pytest.param(INTERNET_EXPLORER, IE, IE_URL, "internet-explorer", 3010, failed_with_code(IE, 3010),
                 id="internet explorer 3010"),
    # Served to the build whose pins name this page as the package: the shell cannot run it.
    pytest.param(NET_FRAMEWORK_SETUP, NET4, NET4_URL, None, None, failed_to_run(NET4), id="package not a program"),
])
def test_failed_prerequisite_installation_stops_the_run_with_its_text(scenario, missing_key, name, package_url,
                                                                       record, exit_code, message):
    scenario.prefix.delete_key(missing_key)
    env, exe = {"FAKE_NET4_DURATION_MS": "1000"}, ""
    if record:
        env[EXIT_CODE_SETTINGS[record]] = str(exit_code)
    else:
        exe = scenario.paths.page_pinned_exe
        with open(scenario.paths.page_pinned_package, "rb") as stream:
            scenario.server.set_fault(package_url, Fault(status=200, body=stream.read(),
                                                         content_type="application/octet-stream"))
    temp, windows_temp = scenario.temp_folder(), scenario.windows_temp_folder()
    scenario.start_installer(env, exe=exe)
    answerer = MessageBoxAnswerer(scenario)

    assert answerer.until_exit() == 1
    assert answerer.seen == [CERTIFICATE_BOX, failure_box(message)]
    check_run_events(scenario.server.event_requests(),
                     STARTED + prerequisite_checks(missing=[name]) + prerequisite_fetched(name)
                     + [("Prerequisite installation failed", message), ("Exception", message)] + FAILED)
    assert downloads(scenario.server.requests)[1:] == [(package_url, PACKAGE_AGENT)]
    runs = package_runs(scenario)
    assert {package: [run["exitCode"] for run in found] for package, found in runs.items()} == {
        package: [exit_code] if package == record else [] for package in PACKAGE_RECORDS}
    assert private_packages(windows_temp) == [] and programs_under(temp) == []
    assert scenario.clickonce_record() is None


def test_package_other_than_the_pinned_one_is_never_run(scenario, record_property):
    scenario.prefix.delete_key(NET_FRAMEWORK_SETUP)
    # A real program, which would leave its record if it ran: the Windows Installer fake.
    windows_installer = package_file(scenario.paths.packages_dir, WINDOWS_INSTALLER_URL)
    with open(windows_installer, "rb") as stream:
        scenario.server.set_fault(NET4_URL, Fault(status=200, body=stream.read(),
                                                  content_type="application/octet-stream"))
    temp, windows_temp = scenario.temp_folder(), scenario.windows_temp_folder()
    started = time.monotonic()
    scenario.start_installer()
    answerer = MessageBoxAnswerer(scenario, answer_as_a_person)

    assert answerer.until_exit(timeout=180) == 1
    record_property("report:run (s)", round(time.monotonic() - started, 1))
    message = not_the_pinned_package(NET4, "dotNetFx40_Client_x86_x64.exe")
    assert answerer.seen == [CERTIFICATE_BOX, RETRY_BOX, failure_box(message)]
    check_run_events(scenario.server.event_requests(),
                     STARTED + prerequisite_checks(missing=[NET4])
                     + [("Downloading prerequisite", NET4), ("Prerequisite download failed", NET4),
                        ("Exception", message)] + FAILED)
    assert downloads(scenario.server.requests)[1:] == [(NET4_URL, PACKAGE_AGENT)] * 5
    assert package_runs(scenario) == {package: [] for package in PACKAGE_RECORDS}
    # Never run, and not left on disk.
    assert private_packages(windows_temp) == [] and programs_under(temp) == []
