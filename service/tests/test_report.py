"""The report behind its login: its figures from the events of real runs (both stores), in
headless Chromium (the SVG funnel, a failure text holding <script> shown as text, 401 for wrong
credentials), over TLS on a listener of its own, and the command lines the service refuses."""

import json
import os
import shutil
import ssl
import subprocess
import urllib.request

import pytest

from service_harness import REPORT_LOGIN, ServiceProcess, basic_auth

SUCCESS = [("Installer started", ""), ("Windows Version", "Windows 7 x64 (4 cores) Service Pack 1.0"),
           ("Memory Amount", "4096 M"), ("Certificate installation succeeded", ""),
           ("ClickOnce Installation Started", ""), ("Application files downloaded", ""),
           ("ClickOnce installer executed", "Status: success"), ("Installation succeeded", ""), ("Installer exited", "")]
SCRIPT_TEXT = "Can not install <script>window.pwned = 1</script><img src=x onerror=\"window.pwned = 2\"> & more"
FAILED = [("Installer started", ""), ("Windows Version", "Windows 10 x64 (8 cores)"), ("Memory Amount", "8192 M"),
          ("Certificate installation failed", ""), ("Exception", SCRIPT_TEXT), ("Installation failed", ""),
          ("Installer exited", "")]
ELEVATED = [("Installer started", ""), ("Restarting as administrator", ""), ("Installer exited", "")]


def send_runs(service, *runs):
    for run in runs:
        for category, data in run:
            assert service.send_event(category, data)[0] == 200


def test_report_json_counts_the_runs_in_their_funnel_steps(store, start_service):
    service = start_service(store)
    send_runs(service, SUCCESS, SUCCESS, FAILED, ELEVATED + SUCCESS)

    response = service.get("/report.json", basic_auth())
    assert response.status == 200 and response.getheader("Content-Type") == "application/json"
    report = json.loads(response.body)
    assert [(step["step"], step["count"]) for step in report["funnel"]] == [
        ("Runs started", 4), ("Past the system check", 4), ("Prerequisites settled", 3), ("Files mirrored", 3),
        ("Engine succeeded", 3)]
    assert report["funnel"][2]["lost_share"] == 0.25
    assert report["failure_texts"] == [{"text": SCRIPT_TEXT, "count": 1}]
    assert report["windows"][0] == {"description": "Windows 7 x64 (4 cores) Service Pack 1.0", "count": 3}
    assert report["memory"] == [{"band": "4 to 8 GiB", "count": 3}, {"band": "8 to 16 GiB", "count": 1}]
    assert report["days"][-1]["runs_started"] == 4 and report["days"][-1]["succeeded"] == 3
    assert len(report["days"]) == 30
    assert report["events"] == 9 * 3 + 7 + 3


def test_report_refuses_without_login_and_a_bad_period(sqlite_store, start_service):
    service = start_service(sqlite_store)
    for authorization in (None, basic_auth((REPORT_LOGIN[0], "wrong")), basic_auth(("nobody", REPORT_LOGIN[1]))):
        for path in ("/", "/report.json"):
            response = service.get(path, authorization)
            assert response.status == 401, (path, authorization)
            assert response.getheader("WWW-Authenticate").startswith("Basic realm=")
    for query in ("from=2024-02-30", "to=soon", "from=2024-03-02&to=2024-03-01", "from=1990-01-01&to=2024-01-01"):
        assert service.get("/report.json?" + query, basic_auth()).status == 400, query
    page = service.get("/?from=2024-03-01&to=2024-03-02", basic_auth())
    assert page.status == 200
    assert "script-src" not in page.getheader("Content-Security-Policy")
    assert page.getheader("Content-Security-Policy").startswith("default-src 'none'")


@pytest.fixture
def browser():
    if not shutil.which("chromium") or not os.path.exists("/usr/bin/chromedriver"):
        pytest.fail("chromium and chromium-driver are missing (scripts/test.sh installs them)")
    from browser import Browser
    with Browser() as chromium:
        yield chromium


def test_report_page_in_chromium_behind_its_login(sqlite_store, start_service, browser, tmp_path):
    service = start_service(sqlite_store)
    send_runs(service, SUCCESS, FAILED)
    url = f"http://127.0.0.1:{service.port}/"
    driver = browser.driver

    assert browser.open(url, basic_auth()) == 200
    driver.save_screenshot(str(tmp_path / "report.png"))
    funnel = driver.find_element("css selector", "svg#funnel")
    steps = funnel.find_elements("css selector", "g.step")
    assert [step.find_element("css selector", "text.count").text for step in steps] == ["2", "2", "1", "1", "1"]
    assert steps[0].find_element("css selector", "text").text == "1. Runs started"
    assert driver.find_element("css selector", "svg#days polyline").get_attribute("points").strip()
    # The failure text is shown as text: nothing of it ran, no element came of it.
    cells = [cell.text for cell in driver.find_elements("css selector", "table#failures td")]
    assert cells == [SCRIPT_TEXT, "1"]
    assert driver.find_elements("css selector", "script, img") == []
    assert driver.execute_script("return window.pwned === undefined")

    for wrong in (basic_auth((REPORT_LOGIN[0], "wrong")), None):
        assert browser.open(url, wrong) == 401
        assert driver.find_elements("css selector", "svg") == []
        assert "Lantern Rise installations" not in driver.page_source


def make_certificate(folder) -> tuple:
    certificate, key = str(folder / "report.crt"), str(folder / "report.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return certificate, key


def test_report_over_tls_on_its_own_listener(sqlite_store, start_service, tmp_path):
    certificate, key = make_certificate(tmp_path)
    service = start_service(sqlite_store, "--report-listen", "127.0.0.1:0", "--tls-cert", certificate, "--tls-key", key)
    assert service.report_url.startswith("https://127.0.0.1:")
    assert service.send_event("Installer started")[0] == 200
    context = ssl.create_default_context(cafile=certificate)
    request = urllib.request.Request(service.report_url + "/report.json", headers={"Authorization": basic_auth()})
    with urllib.request.urlopen(request, context=context, timeout=10) as response:
        assert json.load(response)["funnel"][0]["count"] == 1
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(service.report_url + "/", context=context, timeout=10)
    assert refused.value.code == 401


def test_command_lines_the_service_refuses(service_exe, secrets_files, tmp_path):
    key_file, passwords_file = secrets_files
    plain = tmp_path / "plain-passwords.txt"
    plain.write_text("maker:lantern report\n")
    database = f"sqlite://{tmp_path}/events.db"
    cases = [
        (["--key", "Pq7wLm2XvB9hTz4NcR8yKd"], 2, "unknown or misplaced option --key"),
        ([], 2, "--key-file is required"),
        (["--key-file", key_file, "--passwords-file", passwords_file, "--report-listen", "0.0.0.0:8443"], 2,
         "only on a loopback address"),
        (["--key-file", key_file, "--tls-cert", "a.crt", "--tls-key", "a.key"], 2, "add --report-listen"),
        (["--key-file", key_file, "--passwords-file", str(plain)], 1, "plain-passwords.txt:1"),
        (["--key-file", key_file, "--database", "mysql://x"], 2, "--database must be"),
        (["--key-file", str(tmp_path / "missing.txt")], 1, "cannot read the key file"),
    ]
    for arguments, code, message in cases:
        result = subprocess.run([service_exe, "--listen", "127.0.0.1:0", "--database", database, *arguments],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
        assert (result.returncode, message in result.stderr) == (code, True), (arguments, result.stderr)
