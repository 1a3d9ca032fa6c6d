"""The bundled ClickOnce publication is consistent: what the manifests name exists with the
stated sizes and hashes, and the elements the installer looks up by exact name are unprefixed."""

import base64
import hashlib
import os
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLICATION = os.path.join(HERE, "docroot", "download.kelvara.example", "software", "lantern-rise", "clickonce")
DEPLOYMENT_URL = "http://download.kelvara.example/software/lantern-rise/clickonce/KelvaraLanternRise.application"
ASM_V2 = "{urn:schemas-microsoft-com:asm.v2}"
DSIG = "{http://www.w3.org/2000/09/xmldsig#}"
DIGESTS = {"http://www.w3.org/2000/09/xmldsig#sha1": hashlib.sha1, "http://www.w3.org/2000/09/xmldsig#sha256": hashlib.sha256}


def local_path(folder: str, relative: str) -> str:
    return os.path.join(folder, *relative.split("\\"))


def check_hash(element, path: str) -> None:
    """The element's hash is the file's: a known digest of it as it is, in base64."""
    [hash_element] = element.findall(ASM_V2 + "hash")
    for transform in hash_element.iter(DSIG + "Transform"):
        assert transform.get("Algorithm") == "urn:schemas-microsoft-com:HashTransforms.Identity"
    digest = DIGESTS[hash_element.find(DSIG + "DigestMethod").get("Algorithm")]
    with open(path, "rb") as stream:
        expected = digest(stream.read()).digest()
    assert base64.b64decode(hash_element.find(DSIG + "DigestValue").text, validate=True) == expected, path


def test_deployment_manifest_points_at_the_application_manifest_with_its_size():
    path = os.path.join(PUBLICATION, "KelvaraLanternRise.application")
    text = open(path, encoding="utf-8").read()
    # The installer compares node names including any prefix.
    assert f'<deploymentProvider codebase="{DEPLOYMENT_URL}" />' in text
    assert text.count("<dependentAssembly ") == 1 and ":dependentAssembly" not in text

    root = ElementTree.parse(path).getroot()
    assert root.tag == "{urn:schemas-microsoft-com:asm.v1}assembly"
    [assembly] = root.iter(ASM_V2 + "dependentAssembly")
    assert assembly.get("dependencyType") == "install"
    codebase = assembly.get("codebase")
    assert codebase == "Application Files\\LanternRise_1_0_0_0\\LanternRise.exe.manifest"
    assert os.path.getsize(local_path(PUBLICATION, codebase)) == int(assembly.get("size"))
    check_hash(assembly, local_path(PUBLICATION, codebase))


def test_application_manifest_lists_exactly_the_deploy_files_with_their_sizes():
    folder = os.path.join(PUBLICATION, "Application Files", "LanternRise_1_0_0_0")
    root = ElementTree.parse(os.path.join(folder, "LanternRise.exe.manifest")).getroot()
    assemblies = list(root.iter(ASM_V2 + "dependentAssembly"))
    assert any(a.get("dependencyType") == "preRequisite" and a.get("codebase") is None for a in assemblies)

    installed = {a.get("codebase"): a for a in assemblies if a.get("dependencyType") == "install"}
    installed.update({f.get("name"): f for f in root.iter(ASM_V2 + "file")})
    listed = {name: int(element.get("size")) for name, element in installed.items()}
    methods = set()
    for name, element in installed.items():
        check_hash(element, local_path(folder, name + ".deploy"))
        methods.add(element.find(ASM_V2 + "hash").find(DSIG + "DigestMethod").get("Algorithm"))
    assert methods == set(DIGESTS), "both digests are exercised"
    assert any("\\" in name for name in listed), "no file in a culture folder"
    actual = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            if name.endswith(".deploy"):
                relative = os.path.relpath(os.path.join(directory, name), folder).replace(os.sep, "\\")
                actual[relative[:-len(".deploy")]] = os.path.getsize(os.path.join(directory, name))
    assert actual == listed
