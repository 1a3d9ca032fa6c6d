"""A temporary folder that may not be written, and one on a nearly full disk: each ends in the
framework's file error box ("Fetchwright"), the same text reported as "Exception" and exit code
1, without a retry (no retry mends the computer's own faults) and without a crash.

Unit-tested beneath: HttpDownloadTest.FileErrorsEscapeAsCFileException and
ParallelDownloadsTest.AFileThatCannotBeWrittenStopsTheBatchWithTheFileError."""

import os
import re
import subprocess
from contextlib import contextmanager
from typing import Iterator, List, Sequence

import pytest

from installer_runs import (CERTIFICATE_BOX, DEPLOYED, EVENTS_BEFORE_DEPLOYMENT, FAILED, FAILURE_CAPTION,
                            MessageBoxAnswerer, check_run_events)
from publication import EXPECTED_MIRROR, VERSION_FOLDER, published_url
from scenario import DEPLOYMENT_MANIFEST_URL, Scenario
from testserver import Fault
from wine import WINESERVER64

BIGGEST_FILE = VERSION_FOLDER + "LanternRise.exe.deploy"


def fail_with_file_error(scenario: Scenario, launcher: Sequence[str] = ()) -> str:
    """Runs the installer, answering its boxes, to its exit with code 1; the failure box's text,
    which must be the only box after the certificate notice."""
    scenario.start_installer(launcher=launcher)
    answerer = MessageBoxAnswerer(scenario)
    assert answerer.until_exit(timeout=90) == 1
    assert len(answerer.seen) == 2 and answerer.seen[0] == CERTIFICATE_BOX, answerer.seen
    caption, text, buttons = answerer.seen[1]
    assert (caption, buttons) == (FAILURE_CAPTION, ["OK"])
    return text


def test_temporary_folder_that_may_not_be_written(scenario, record_property):
    temp = scenario.temp_folder()
    # Root may write anywhere. The wineserver makes the calls that create files and folders for
    # every program of the prefix: started without that privilege, it meets the folder's
    # permissions as a user's programs meet a folder's access rights.
    scenario.prefix.stop_server()
    subprocess.run(["setpriv", "--bounding-set=-dac_override,-dac_read_search", WINESERVER64, "-p"],
                   env=scenario.prefix.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30, check=True)
    os.chmod(temp, 0o555)
    windows_temp = scenario.temp_folder_windows_path()
    probe = scenario.prefix.run(["cmd", "/c", "mkdir", windows_temp + "\\probe"])
    assert probe.returncode != 0 and os.listdir(temp) == [], "the folder can be written after all"

    message = fail_with_file_error(scenario)

    record_property("report:message", message)
    check_run_events(scenario.server.event_requests(), EVENTS_BEFORE_DEPLOYMENT + [("Exception", message)] + FAILED)
    # The mirror folder is made before anything is fetched for it.
    assert len(scenario.server.requests_for(DEPLOYMENT_MANIFEST_URL)) == 0
    assert os.listdir(temp) == []
    # The denial, naming the mirror folder or a file in it.
    assert re.fullmatch(re.escape(f"Access to {windows_temp}\\") + r"[0-9A-F]{16}(\\.*)? was denied\. .+", message), message


# A small file system with room for the manifests and the small files, not for one of 1 MiB.
TMPFS_BYTES = 256 * 1024
FREE_BYTES = 64 * 1024
BIG_FILE_BYTES = 1024 * 1024


@contextmanager
def nearly_full_tmpfs_over(scenario: Scenario, folder: str) -> Iterator[List[str]]:
    """Mounts a tmpfs over folder, fills it but for FREE_BYTES, and runs the scenario's wineserver,
    all in a mount namespace of their own (the mount goes with the namespace); yields the
    launcher that starts a program in that namespace. Skips when the mount cannot be made."""
    scenario.prefix.stop_server()
    script = ('mount -t tmpfs -o size="$2" fetchwright-full "$1" || exit 97\n'
              'head -c "$3" /dev/zero > "$1/filler" || exit 98\n'
              'stat -f -c "%a %S" "$1"\n'
              '"$4" -p </dev/null >/dev/null 2>&1 || exit 99\n'
              'echo ready\n'
              'exec sleep 3600\n')
    holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", folder,
                               str(TMPFS_BYTES), str(TMPFS_BYTES - FREE_BYTES), WINESERVER64],
                              env=scenario.prefix.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        lines = [holder.stdout.readline().strip(), holder.stdout.readline().strip()]
        if lines[-1] != "ready":
            holder.wait(timeout=30)
            pytest.skip(f"no tmpfs in a mount namespace of our own (exit code {holder.returncode}): "
                        f"{holder.stderr.read().strip()}")
        blocks, block_size = map(int, lines[0].split())
        assert blocks * block_size == FREE_BYTES, lines
        yield ["nsenter", f"--target={holder.pid}", "--mount", "--"]
    finally:
        if scenario.installer is not None:
            scenario.installer.kill()
        scenario.prefix.kill_server()
        holder.kill()
        holder.wait(timeout=30)


def test_temporary_folder_on_a_nearly_full_disk(scenario, record_property):
    # Answered 2 s late, when the other files, which fit, are all written.
    scenario.server.set_fault(published_url(BIGGEST_FILE), Fault(status=200, body=bytes(BIG_FILE_BYTES), delay=2,
                                                                 content_type="application/octet-stream"))
    temp = scenario.temp_folder()
    windows_temp = scenario.temp_folder_windows_path()

    with nearly_full_tmpfs_over(scenario, temp) as launcher:
        message = fail_with_file_error(scenario, launcher)
        left = subprocess.run([*launcher, "find", temp, "-type", "f", "-printf", "%P\n"], capture_output=True,
                              text=True, timeout=30, check=True).stdout.split("\n")

    record_property("report:message", message)
    big_file = "\\" + BIGGEST_FILE.replace("/", "\\")
    assert re.fullmatch(re.escape(f"There is not enough space on the disk for {windows_temp}\\") + r"[0-9A-F]{16}"
                        + re.escape(big_file + ".") + " .+", message), message
    check_run_events(scenario.server.event_requests(),
                     EVENTS_BEFORE_DEPLOYMENT + DEPLOYED[1:5] + [("Exception", message)] + FAILED)
    assert len(scenario.server.requests_for(published_url(BIGGEST_FILE))) == 1
    # What fitted stays; the file that did not is removed.
    [mirror] = {path.split("/", 1)[0] for path in left if path and path != "filler"}
    assert sorted(path for path in left if path) == sorted(
        ["filler"] + [f"{mirror}/{path}" for path in EXPECTED_MIRROR if path != BIGGEST_FILE])
