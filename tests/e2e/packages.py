"""The prerequisite packages as the installer fetches and starts them, and where the build puts
the fake ones that the test server serves in their place."""

import os
import re
from typing import List

NET4 = ".NET Framework 4 Client Profile"
PREREQUISITES_URL = "http://download.kelvara.example/software/prerequisites/"
WINDOWS_INSTALLER_URL = PREREQUISITES_URL + "WindowsInstaller-KB893803-v2-x86.exe"
NET4_URL = ("http://download.microsoft.com/download/5/6/2/562A10F9-C9F4-4313-A044-9C94E0A8FAC8/"
            "dotNetFx40_Client_x86_x64.exe")
CHAINER_NAME = "Kelvara Lantern Rise"
NET4_ARGUMENTS = ["/q", "/norestart", "/ChainingPackage", CHAINER_NAME, "/pipe", CHAINER_NAME]
# Each fake package's records, by the name Scenario.package_records takes.
PACKAGE_RECORDS = ("windows-installer", "internet-explorer", "net4")


def package_file(packages_dir: str, url: str) -> str:
    """Where the build put the package served at url: <packages_dir>/<host>/<path>."""
    host, path = url[len("http://"):].split("/", 1)
    return os.path.join(packages_dir, host, *path.split("/"))


NET4_FILE = "dotNetFx40_Client_x86_x64.exe"
TRY_AGAIN = " Try to restart installer, contact support if this error appears regularly."


def not_the_pinned_package(name: str, file_name: str) -> str:
    """The failure of a download that is not the package the installer was built for."""
    return (f"{name} installation failed, because the downloaded package {file_name} is not the one this installer "
            f"was built for.{TRY_AGAIN}")

# A private working folder: 16 hexadecimal digits from the system's random generator.
PRIVATE_FOLDER = re.compile(r"[0-9A-F]{16}")


def pinned_sha256(pins_file: str, file_name: str) -> str:
    """The build's pin of a package file name (sha256sum format)."""
    with open(pins_file, encoding="utf-8") as stream:
        pins = {name.strip(): sha256 for sha256, name in (line.split(None, 1) for line in stream if line.strip())}
    return pins[file_name]


def private_packages(folder: str) -> List[str]:
    """Every file in the private folders directly in folder (the installer's packages and what
    they unpacked), as "<private folder>/<path>"."""
    found = []
    for name in sorted(os.listdir(folder)):
        if PRIVATE_FOLDER.fullmatch(name) and os.path.isdir(os.path.join(folder, name)):
            for parent, _, files in os.walk(os.path.join(folder, name)):
                found += [os.path.relpath(os.path.join(parent, file), folder) for file in files]
    return sorted(found)


def check_ran_from_its_private_folder(record: dict, file_name: str, sha256: str) -> str:
    """The fake package ran under its own file name from a private folder in C:\\windows\\Temp,
    which was its working and its temporary folder too, and its bytes were the pinned ones;
    returns that folder."""
    path = record["path"]
    assert re.fullmatch(r"C:\\windows\\temp\\" + PRIVATE_FOLDER.pattern + r"\\" + re.escape(file_name), path,
                        re.IGNORECASE), path
    folder = path.rsplit("\\", 1)[0]
    assert [record[name].rstrip("\\").lower() for name in ("workingFolder", "temp", "tmp")] == [folder.lower()] * 3, \
        record
    assert record["sha256"] == sha256, "the bytes that ran are not the pinned package"
    return folder
