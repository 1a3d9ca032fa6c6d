"""The prerequisite packages as the installer fetches and starts them, and where the build puts
the fake ones that the test server serves in their place."""

import os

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
