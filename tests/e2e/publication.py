"""The sample publication as the installer must mirror it: its files in the order they are
fetched, the requests for them, and the checks of a mirror folder and of what the fake ClickOnce
engine found there."""

import os
import re
from operator import itemgetter
from typing import Callable, Dict, Iterable, Optional

from make_sample_publication import FILES, file_element, with_hash_of
from testserver import Fault

HERE = os.path.dirname(os.path.abspath(__file__))
DOWNLOAD_HOST = "download.kelvara.example"
DOCROOT = os.path.join(HERE, "docroot", DOWNLOAD_HOST)
PUBLICATION_PATH = "/software/lantern-rise/clickonce/"
PUBLICATION_URL = "http://" + DOWNLOAD_HOST + PUBLICATION_PATH
VERSION_FOLDER = "Application Files/LanternRise_1_0_0_0/"
DEMO_CERTIFICATE = os.path.join(DOCROOT, "software", "prerequisites", "kelvaraca-x509.cer")
# The two manifests, relative to the publication folder.
DEPLOYMENT_MANIFEST = "KelvaraLanternRise.application"
APP_MANIFEST = VERSION_FOLDER + "LanternRise.exe.manifest"
APP_MANIFEST_URL = PUBLICATION_URL + APP_MANIFEST
DEPLOYMENT_MANIFEST_URL = PUBLICATION_URL + DEPLOYMENT_MANIFEST

# The application manifest's files in the order it lists them (assemblies, then files), + ".deploy".
APPLICATION_FILES = ["LanternRise.exe.deploy", "Lantern.Core.dll.deploy", "LanternRise.exe.config.deploy",
                     "readme.txt.deploy", "de/LanternRise.resources.dll.deploy"]
# Mirror path -> the publication file it must equal byte for byte.
EXPECTED_MIRROR = {
    "KelvaraLanternRise.application": "KelvaraLanternRise.application",
    VERSION_FOLDER + "KelvaraLanternRise.application": "KelvaraLanternRise.application",
    VERSION_FOLDER + "LanternRise.exe.manifest": VERSION_FOLDER + "LanternRise.exe.manifest",
    **{VERSION_FOLDER + name: VERSION_FOLDER + name for name in APPLICATION_FILES},
}
PUBLICATION_AGENT = "Lantern Rise Installer"
CERTIFICATE_AGENT = "Kelvara Lantern Rise Installer"
# (path, user agent) of every GET to the download server, in order.
EXPECTED_DOWNLOADS = (
    [("/software/prerequisites/kelvaraca-x509.cer", CERTIFICATE_AGENT),
     (PUBLICATION_PATH + "KelvaraLanternRise.application", PUBLICATION_AGENT),
     (PUBLICATION_PATH + VERSION_FOLDER + "LanternRise.exe.manifest", PUBLICATION_AGENT)]
    + [(PUBLICATION_PATH + VERSION_FOLDER + name, PUBLICATION_AGENT) for name in APPLICATION_FILES])


def published_url(path: str) -> str:
    """The URL of a publication file, path relative to the publication folder."""
    return PUBLICATION_URL + path


def published_file(path: str) -> str:
    """Where the server takes a publication file from, path relative to the publication folder."""
    return os.path.join(DOCROOT, PUBLICATION_PATH[1:], *path.split("/"))


README_FILE = file_element("readme.txt", FILES["readme.txt"])  # as the application manifest lists it, with its hash


def publication_text(relative_path: str) -> str:
    """A file of the publication, path relative to the publication folder."""
    with open(published_file(relative_path), encoding="utf-8") as stream:
        return stream.read()


def changed(relative_path: str, old: str, new: str) -> bytes:
    """A publication file with old, which it holds exactly once, replaced by new."""
    text = publication_text(relative_path)
    assert text.count(old) == 1, f"{old!r} is not in {relative_path} exactly once"
    return text.replace(old, new).encode("utf-8")


def application_manifest_with(old: str, new: str) -> bytes:
    return changed(APP_MANIFEST, old, new)


def with_matching_deployment_manifest(served: Dict[str, bytes]) -> Dict[str, bytes]:
    """served (URL -> body), and, when it replaces the application manifest but not the
    deployment manifest, the deployment manifest with that manifest's size and hash, as a
    publishing tool writes the two: the installer checks the one against the other."""
    served = dict(served)
    if APP_MANIFEST_URL in served and DEPLOYMENT_MANIFEST_URL not in served:
        deployment = publication_text(DEPLOYMENT_MANIFEST).encode("utf-8")
        served[DEPLOYMENT_MANIFEST_URL] = with_hash_of(deployment, served[APP_MANIFEST_URL])
    return served


def manifest_answer(body: bytes, **fault) -> Fault:
    """The test server's answer that serves body as a manifest (fault: further Fault fields)."""
    return Fault(status=200, body=body, content_type="application/x-ms-manifest", **fault)


def serve_manifests(server, served: Dict[str, bytes]) -> None:
    """Has the test server serve these bodies (URL -> body) in place of the publication's, with
    the deployment manifest that names a changed application manifest's hash."""
    for url, body in with_matching_deployment_manifest(served).items():
        server.set_fault(url, manifest_answer(body))


def files_under(folder: str):
    return sorted(os.path.relpath(os.path.join(directory, name), folder).replace(os.sep, "/")
                  for directory, _, names in os.walk(folder) for name in names)


def read(path: str) -> bytes:
    with open(path, "rb") as stream:
        return stream.read()


def mirror_without(*missing: str) -> Dict[str, str]:
    """EXPECTED_MIRROR less these mirror paths."""
    assert set(missing) <= set(EXPECTED_MIRROR), missing
    return {mirrored: published for mirrored, published in EXPECTED_MIRROR.items() if mirrored not in missing}


def check_mirror(folder: str, expected: Optional[Dict[str, str]] = None, served: Optional[Dict[str, bytes]] = None):
    """The mirror folder holds exactly these files (all of the publication's by default), each
    equal to the publication's, and those of served, each equal to the bytes the server served
    in its place."""
    expected = EXPECTED_MIRROR if expected is None else expected
    served = served or {}
    assert re.fullmatch(r"[0-9A-F]{16}", os.path.basename(folder)), folder
    assert files_under(folder) == sorted(set(expected) | set(served))
    for mirrored, published in expected.items():
        assert read(os.path.join(folder, mirrored)) == read(published_file(published)), \
            f"{mirrored} differs from the publication's {published}"
    for mirrored, content in served.items():
        assert read(os.path.join(folder, mirrored)) == content, f"{mirrored} differs from what was served"


def check_engine_record(record, mirror_folder_name: str, expected: Iterable[str] = EXPECTED_MIRROR):
    """The fake engine opened the deployment manifest in the mirror and found every file there
    (those of the publication, or these mirror paths)."""
    assert record is not None, "the ClickOnce engine never ran"
    assert record["errors"] == [] and record["missing"] == [], record
    working_folder = record["workingFolder"].rstrip("\\")
    assert working_folder.endswith("\\" + mirror_folder_name), record
    # Wine's shell passes a full path when the launcher's current folder holds the file.
    argument = record["argument"]
    assert argument == "KelvaraLanternRise.application" or (
        argument.lower().startswith(working_folder.lower() + "\\")
        and argument.endswith("\\KelvaraLanternRise.application")), record
    assert sorted(path.replace("\\", "/") for path in record["found"]) == sorted(expected)


def files_in_any_order(items: list, path_of: Callable[[tuple], str]) -> list:
    """items with the application files' entries (path_of(item) ends with ".deploy") sorted among
    themselves, each in one of their places: the files download side by side, so their requests
    come in no fixed order."""
    def is_file(item) -> bool:
        return path_of(item).endswith(".deploy")
    files = iter(sorted(item for item in items if is_file(item)))
    return [next(files) if is_file(item) else item for item in items]


def check_downloads(requests):
    """Every GET of a whole successful run, each once, with its user agent, in order but for the
    application files among themselves."""
    downloads = [request for request in requests if not request.is_event]
    actual = [(request.method, request.host, request.path, request.header_values("User-Agent"))
              for request in downloads]
    expected = [("GET", DOWNLOAD_HOST, path, [agent]) for path, agent in EXPECTED_DOWNLOADS]
    assert files_in_any_order(actual, itemgetter(2)) == files_in_any_order(expected, itemgetter(2))


def new_folders(before: Iterable[str], folder: str):
    return sorted(set(os.listdir(folder)) - set(before))
