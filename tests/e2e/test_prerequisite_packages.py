"""The fake prerequisite packages, their tree and pins as the build makes them, and the test
server serving them: each fake run under Wine as the installer runs it (RunPrerequisite.exe),
its record, exit code, registry value and chainer section checked."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import urllib.error
import urllib.request

import pytest

from packages import (CHAINER_NAME, NET4_ARGUMENTS, NET4_URL, PACKAGE_RECORDS, PREREQUISITES_URL,
                      WINDOWS_INSTALLER_URL, package_file)
from registry import NET4_CLIENT
from testserver import TestServer
from wine import windows_path

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
INTERNET_EXPLORER_URLS = [PREREQUISITES_URL + name for name in (
    "IE8-WindowsXP-x86-ENU.exe", "IE8-WindowsServer2003-x86-ENU.exe", "IE8-WindowsServer2003-x64-ENU.exe",
    "IE9-WindowsVista-x86-enu.exe", "IE9-WindowsVista-x64-enu.exe", "IE9-Windows7-x86-enu.exe",
    "IE9-Windows7-x64-enu.exe")]
PACKAGE_URLS = [WINDOWS_INSTALLER_URL] + INTERNET_EXPLORER_URLS + [NET4_URL]
NET4_PARAMETERS = f'/q /norestart /ChainingPackage "{CHAINER_NAME}" /pipe "{CHAINER_NAME}"'
PROGRESS_STEPS = [step * 255 // 10 for step in range(11)]


def file_name(url: str) -> str:
    return url.rsplit("/", 1)[1]


def read_pins(path: str) -> dict:
    pins = {}
    with open(path, encoding="ascii", newline="") as stream:
        for line in stream:
            match = re.fullmatch(r"([0-9a-f]{64})  ([^/\\\s]+)\n", line)
            assert match, f"not a sha256sum line: {line!r}"
            assert match[2] not in pins, f"{match[2]} pinned twice"
            pins[match[2]] = match[1]
    return pins


@pytest.fixture(scope="module")
def pins(e2e_paths) -> dict:
    if not os.path.isfile(e2e_paths.package_pins):
        pytest.fail(f"{e2e_paths.package_pins} has not been built")
    return read_pins(e2e_paths.package_pins)


# --- the tree, the pins and the generated header ------------------------------------------------

def test_tree_holds_one_file_per_package_url_pinned_as_sha256sum_hashes_it(e2e_paths, pins):
    tree = sorted(os.path.join(folder, name) for folder, _, names in os.walk(e2e_paths.packages_dir)
                  for name in names)
    assert tree == sorted(package_file(e2e_paths.packages_dir, url) for url in PACKAGE_URLS)
    output = subprocess.run(["sha256sum"] + tree, check=True, capture_output=True, text=True).stdout
    hashed = {os.path.basename(line[66:]): line[:64] for line in output.splitlines()}
    assert pins == hashed
    assert list(pins) == [file_name(url) for url in PACKAGE_URLS]
    # One Internet Explorer program under every name; each package is its own program.
    assert len({pins[file_name(url)] for url in INTERNET_EXPLORER_URLS}) == 1
    assert len({pins[file_name(url)] for url in (WINDOWS_INSTALLER_URL, INTERNET_EXPLORER_URLS[0], NET4_URL)}) == 3


def test_generated_header_lists_the_pins_in_effect(e2e_paths, pins):
    header = os.path.join(os.path.dirname(e2e_paths.package_pins), "generated", "PackagePins.h")
    with open(header, encoding="ascii") as stream:
        entries = re.findall(r'\{L"([^"]+)", L"([0-9a-f]{64})"\},', stream.read())
    assert dict(entries) == pins and len(entries) == len(pins)


def test_server_serves_each_package_at_its_url(e2e_paths, pins):
    with TestServer(os.path.join(HERE, "docroot"), extra_docroots=[e2e_paths.packages_dir]) as server:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{server.port}"}))
        for url in PACKAGE_URLS:
            with opener.open(url, timeout=10) as response:
                body = response.read()
                assert response.status == 200 and response.headers["Content-Length"] == str(len(body)), url
            assert hashlib.sha256(body).hexdigest() == pins[file_name(url)], url
        # The main document root is still served, and each host only has its own packages.
        with opener.open(PREREQUISITES_URL + "kelvaraca-x509.cer", timeout=10) as response:
            assert response.status == 200
        wrong_host = NET4_URL.replace("download.microsoft.com", "download.kelvara.example")
        with pytest.raises(urllib.error.HTTPError) as missing:
            opener.open(wrong_host, timeout=10)
        assert missing.value.code == 404


HASH = "0123456789abcdef" * 4


@pytest.mark.parametrize("content, problem", [
    pytest.param(f"{HASH} a.exe\n", "is not '<hash>", id="one space"),
    pytest.param(f"{HASH[:-1]}  a.exe\n", "63 hexadecimal digits", id="short hash"),
    pytest.param(f"{HASH[:-1]}g  a.exe\n", "is not '<hash>", id="not hexadecimal"),
    pytest.param(f"{HASH}  sub/a.exe\n", "not a bare file name", id="path"),
    pytest.param(f'{HASH}  a".exe\n', "not a bare file name", id="quotation mark"),
    pytest.param(f"{HASH}   a.exe\n", "begins or ends with a space", id="three spaces"),
    pytest.param(f"{HASH}  a.exe\n{HASH}  b.exe\n{HASH}  a.exe\n", "line 3: 'a.exe' is pinned more than once",
                 id="duplicate"),
    pytest.param("\n\n", "pins no package", id="empty"),
])
def test_header_generator_rejects_a_malformed_pins_file(tmp_path, content, problem):
    pins_file, header = tmp_path / "pins.sha256", tmp_path / "PackagePins.h"
    pins_file.write_bytes(content.encode())
    result = generate_header(pins_file, header)
    assert result.returncode != 0 and not header.exists()
    assert problem in " ".join(result.stderr.split())


def test_header_generator_accepts_binary_mode_uppercase_and_crlf(tmp_path):
    pins_file, header = tmp_path / "pins.sha256", tmp_path / "PackagePins.h"
    pins_file.write_bytes(f"{HASH.upper()} *a.exe\r\n\r\n{HASH}  b c.exe".encode())
    assert generate_header(pins_file, header).returncode == 0
    assert f'{{L"a.exe", L"{HASH}"}},\n    {{L"b c.exe", L"{HASH}"}},\n}};' in header.read_text()


def generate_header(pins_file, header) -> subprocess.CompletedProcess:
    cmake = shutil.which("cmake") or pytest.skip("cmake is not installed")
    script = os.path.join(SOURCE_ROOT, "cmake", "GeneratePackagePinsHeader.cmake")
    return subprocess.run([cmake, f"-DPINS_FILE={pins_file}", f"-DHEADER={header}", "-P", script],
                          capture_output=True, text=True, timeout=60)


# --- the fakes under Wine, started as the installer starts them ----------------------------------

def run_package(scenario, url: str, parameters: str, env=None, section: str = "") -> dict:
    """RunPrerequisite.exe's report on one run of the package served at url."""
    paths = scenario.paths
    if not os.path.isfile(paths.run_prerequisite_exe):
        pytest.fail(f"{paths.run_prerequisite_exe} has not been built")
    args = [paths.run_prerequisite_exe] + (["--section", section, "--poll-ms", "50"] if section else [])
    args += [windows_path(package_file(paths.packages_dir, url))] + ([parameters] if parameters else [])
    env = dict(env or {}, FAKE_PACKAGES_RECORD_DIR=windows_path(scenario.package_records_dir))
    result = scenario.prefix.run(args, extra_env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


def signed(code: int) -> int:
    return code - (1 << 32) if code >= 1 << 31 else code


def check_started_as_the_installer_starts_it(record: dict, report: dict, parameters: str, arguments: list):
    assert record["path"].lower() == report["file"].lower()
    folder = report["folder"].rstrip("\\").lower()
    assert [record[name].rstrip("\\").lower() for name in ("workingFolder", "temp", "tmp")] == [folder] * 3
    assert record["arguments"] == arguments
    assert record["commandLine"] == f'"{report["file"]}"' + (" " + parameters if parameters else "")
    assert record["errors"] == []


@pytest.mark.parametrize("url, parameters, env, exit_code", [
    pytest.param(WINDOWS_INSTALLER_URL, "/quiet /norestart", {"FAKE_WINDOWS_INSTALLER_EXIT_CODE": "3010"}, 3010,
                 id="windows installer, restart code"),
    pytest.param(INTERNET_EXPLORER_URLS[-1], "", {"FAKE_WINDOWS_INSTALLER_EXIT_CODE": "1602"}, 0,
                 id="internet explorer ignores the other package's setting"),
    pytest.param(INTERNET_EXPLORER_URLS[0], "", {"FAKE_INTERNET_EXPLORER_EXIT_CODE": "0xC0000005"}, 0xC0000005,
                 id="internet explorer, hexadecimal code"),
])
def test_fake_installer_records_its_start_and_exits_with_the_chosen_code(scenario, url, parameters, env, exit_code):
    package = "windows-installer" if url == WINDOWS_INSTALLER_URL else "internet-explorer"
    report = run_package(scenario, url, parameters, env)
    assert report["launched"] and report["exitCode"] == signed(exit_code)
    [record] = scenario.package_records(package)
    assert record["package"] == package and record["exitCode"] == signed(exit_code)
    check_started_as_the_installer_starts_it(record, report, parameters, parameters.split())
    assert [other for other in PACKAGE_RECORDS if other != package and scenario.package_records(other)] == []


def test_records_of_later_runs_are_appended(scenario):
    for code in ("1602", "0"):
        run_package(scenario, WINDOWS_INSTALLER_URL, "/quiet /norestart", {"FAKE_WINDOWS_INSTALLER_EXIT_CODE": code})
    assert [record["exitCode"] for record in scenario.package_records("windows-installer")] == [1602, 0]


@pytest.mark.parametrize("env, duration_ms, section, installed, finished", [
    pytest.param({}, None, CHAINER_NAME, True, True, id="exit 0, default duration"),
    pytest.param({"FAKE_NET4_EXIT_CODE": "1603"}, 1000, CHAINER_NAME, False, True, id="exit 1603"),
    pytest.param({"FAKE_NET4_EXIT_CODE": "3010"}, 1000, CHAINER_NAME, True, True, id="exit 3010"),
    pytest.param({"FAKE_NET4_NEVER_FINISH": "1"}, 1000, CHAINER_NAME, True, False, id="never finishes"),
    pytest.param({}, 1000, "", True, True, id="section made by the package"),
])
def test_fake_net4_reports_progress_through_the_chainer_section(scenario, env, duration_ms, section, installed,
                                                                 finished):
    scenario.prefix.run(["reg", "delete", NET4_CLIENT, "/v", "Install", "/f"])  # the template has it
    assert scenario.prefix.query_value(NET4_CLIENT, "Install") is None
    exit_code = int(env.get("FAKE_NET4_EXIT_CODE", "0"))
    if duration_ms:
        env = dict(env, FAKE_NET4_DURATION_MS=str(duration_ms))
    else:
        duration_ms = 3000

    report = run_package(scenario, NET4_URL, NET4_PARAMETERS, env, section)

    assert report["launched"] and report["exitCode"] == exit_code
    [record] = scenario.package_records("net4")
    check_started_as_the_installer_starts_it(record, report, NET4_PARAMETERS, NET4_ARGUMENTS)
    assert (record["pipe"], record["section"]) == (CHAINER_NAME, "opened" if section else "created")
    assert record["progress"] == PROGRESS_STEPS
    assert (record["finishedFlagSet"], record["registrySet"]) == (finished, installed)
    assert scenario.prefix.query_value(NET4_CLIENT, "Install") == (1 if installed else None)
    if section:
        samples = report["samples"]
        assert samples[0][1] == 0 and samples[-1][1:] == [1 if finished else 0, 255]
        progress = [sample[2] for sample in samples]
        assert progress == sorted(progress) and len(set(progress)) >= 6, samples
        started, reached = (next(sample[0] for sample in samples if sample[2] >= value) for value in (1, 255))
        assert reached - started >= 0.6 * duration_ms, samples
