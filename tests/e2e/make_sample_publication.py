#!/usr/bin/env python3
"""Writes the sample ClickOnce publication of Lantern Rise into the demo document root.

The publication is checked in; run this only to change it, so that the sizes and hashes written
into the manifests stay those of the real files. The contents are small and deterministic. Each
file's hash is given as ClickOnce gives it (SHA-256, the identity transform), the readme's as
older publications give it (SHA-1, no transform), so that both are exercised.
"""

import base64
import hashlib
import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLICATION = os.path.join(HERE, "docroot", "download.kelvara.example", "software", "lantern-rise", "clickonce")
DEPLOYMENT_URL = "http://download.kelvara.example/software/lantern-rise/clickonce/KelvaraLanternRise.application"
VERSION_FOLDER = "Application Files\\LanternRise_1_0_0_0"

NAMESPACES = (
    'xmlns:asmv1="urn:schemas-microsoft-com:asm.v1" xmlns="urn:schemas-microsoft-com:asm.v2" '
    'xmlns:asmv2="urn:schemas-microsoft-com:asm.v2" xmlns:asmv3="urn:schemas-microsoft-com:asm.v3" '
    'xmlns:co.v1="urn:schemas-microsoft-com:clickonce.v1" xmlns:co.v2="urn:schemas-microsoft-com:clickonce.v2" '
    'xmlns:dsig="http://www.w3.org/2000/09/xmldsig#" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"'
)


def pseudo_binary(pattern: int, size: int) -> bytes:
    generator = random.Random(pattern)
    return b"MZ" + bytes(generator.randrange(256) for _ in range(size - 2))


# Relative path (backslashes) -> content. Assemblies are listed as dependentAssembly, the rest as file.
ASSEMBLIES = {
    "LanternRise.exe": pseudo_binary(1, 6144),
    "Lantern.Core.dll": pseudo_binary(2, 3584),
}
FILES = {
    "LanternRise.exe.config": (
        '<?xml version="1.0" encoding="utf-8"?>\n<configuration>\n'
        '  <startup><supportedRuntime version="v4.0" sku=".NETFramework,Version=v4.0,Profile=Client" /></startup>\n'
        '  <appSettings><add key="Theme" value="Dusk" /></appSettings>\n</configuration>\n'
    ).encode("utf-8"),
    "readme.txt": b"Lantern Rise 1.0\nA sample application for the Kelvara installer tests.\n",
    "de\\LanternRise.resources.dll": pseudo_binary(3, 1536),
}


WIN32_TYPE = ' type="win32"'
SHA1 = "http://www.w3.org/2000/09/xmldsig#sha1"
SHA256 = "http://www.w3.org/2000/09/xmldsig#sha256"
IDENTITY_TRANSFORM = "urn:schemas-microsoft-com:HashTransforms.Identity"
SHA1_FILES = {"readme.txt"}
ASM_V1_DEFAULT = ' xmlns="urn:schemas-microsoft-com:asm.v1"'


def identity(name: str, extra: str = "", element: str = "assemblyIdentity") -> str:
    return (f'<{element} name="{name}" version="1.0.0.0" publicKeyToken="0000000000000000" '
            f'language="neutral" processorArchitecture="msil"{extra} />')


def digest_of(content, method: str) -> bytes:
    """The digest of content: bytes, or a stand-in for a file that gives its own (digest(name))."""
    name = "sha1" if method == SHA1 else "sha256"
    return content.digest(name) if hasattr(content, "digest") else hashlib.new(name, content).digest()


def hash_element(content, method: str = SHA256, indent: str = "      ") -> str:
    """The <hash> a ClickOnce manifest gives for content: SHA-256 with the identity transform, or
    SHA-1 without transforms."""
    digest = digest_of(content, method)
    if method == SHA1:
        transforms = ""
    else:
        transforms = (f'{indent}  <dsig:Transforms>\n{indent}    <dsig:Transform Algorithm="{IDENTITY_TRANSFORM}" />\n'
                      f'{indent}  </dsig:Transforms>\n')
    return (f'{indent}<hash>\n{transforms}{indent}  <dsig:DigestMethod Algorithm="{method}" />\n'
            f'{indent}  <dsig:DigestValue>{base64.b64encode(digest).decode("ascii")}</dsig:DigestValue>\n'
            f'{indent}</hash>')


def with_hash_of(manifest: bytes, content: bytes) -> bytes:
    """manifest with the size and the one SHA-256 DigestValue it holds (a deployment manifest's
    of its application manifest) made those of content."""
    text = manifest.decode("utf-8")
    value = base64.b64encode(hashlib.sha256(content).digest()).decode("ascii")
    text, values = re.subn(r"<dsig:DigestValue>[^<]*</dsig:DigestValue>", f"<dsig:DigestValue>{value}</dsig:DigestValue>",
                           text)
    text, sizes = re.subn(r'(<dependentAssembly [^>]*size=")\d+(")', rf"\g<1>{len(content)}\g<2>", text)
    assert values == 1 and sizes == 1, "not a deployment manifest with one hashed dependentAssembly"
    return text.encode("utf-8")


def file_element(name: str, content) -> str:
    method = SHA1 if name in SHA1_FILES else SHA256
    return f'  <file name="{name}" size="{len(content)}">\n{hash_element(content, method, "    ")}\n  </file>'


def application_manifest() -> bytes:
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        f'<asmv1:assembly manifestVersion="1.0" {NAMESPACES}>',
        "  " + identity("LanternRise.exe", WIN32_TYPE, element="asmv1:assemblyIdentity"),
        '  <application />',
        '  <entryPoint>',
        f'    {identity("LanternRise")}',
        '    <commandLine file="LanternRise.exe" parameters="" />',
        '  </entryPoint>',
        '  <dependency>',
        '    <dependentAssembly dependencyType="preRequisite" allowDelayedBinding="true">',
        '      <assemblyIdentity name="Microsoft.Windows.CommonLanguageRuntime" version="4.0.30319.0" />',
        '    </dependentAssembly>',
        '  </dependency>',
    ]
    for name, content in ASSEMBLIES.items():
        lines += [
            '  <dependency>',
            f'    <dependentAssembly dependencyType="install" allowDelayedBinding="true" codebase="{name}" '
            f'size="{len(content)}">',
            f'      {identity(os.path.splitext(name)[0])}',
            hash_element(content),
            '    </dependentAssembly>',
            '  </dependency>',
        ]
    for name, content in FILES.items():
        lines.append(file_element(name, content))
    lines.append('</asmv1:assembly>')
    return ("\n".join(lines) + "\n").encode("utf-8")


def deployment_manifest(application_manifest: bytes) -> bytes:
    lines = [
        '<?xml version="1.0" encoding="utf-8"?>',
        f'<asmv1:assembly manifestVersion="1.0" {NAMESPACES}>',
        "  " + identity("KelvaraLanternRise.application", ASM_V1_DEFAULT),
        '  <description asmv2:publisher="Kelvara" asmv2:product="Lantern Rise" xmlns="urn:schemas-microsoft-com:asm.v1" />',
        '  <deployment install="true" mapFileExtensions="true">',
        '    <subscription><update><beforeApplicationStartup /></update></subscription>',
        f'    <deploymentProvider codebase="{DEPLOYMENT_URL}" />',
        '  </deployment>',
        '  <compatibleFrameworks xmlns="urn:schemas-microsoft-com:clickonce.v2">',
        '    <framework targetVersion="4.0" profile="Client" supportedRuntime="4.0.30319" />',
        '  </compatibleFrameworks>',
        '  <dependency>',
        f'    <dependentAssembly dependencyType="install" codebase="{VERSION_FOLDER}\\LanternRise.exe.manifest" '
        f'size="{len(application_manifest)}">',
        "      " + identity("LanternRise.exe", WIN32_TYPE),
        hash_element(application_manifest),
        '    </dependentAssembly>',
        '  </dependency>',
        '</asmv1:assembly>',
    ]
    return ("\n".join(lines) + "\n").encode("utf-8")


def write(relative_path: str, content: bytes) -> None:
    path = os.path.join(PUBLICATION, *relative_path.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as stream:
        stream.write(content)


def main() -> None:
    manifest = application_manifest()
    write(VERSION_FOLDER + "\\LanternRise.exe.manifest", manifest)
    for name, content in {**ASSEMBLIES, **FILES}.items():
        write(f"{VERSION_FOLDER}\\{name}.deploy", content)
    write("KelvaraLanternRise.application", deployment_manifest(manifest))


if __name__ == "__main__":
    main()
