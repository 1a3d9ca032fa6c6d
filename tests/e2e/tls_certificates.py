"""The test certificate authority and the server certificates the test server offers over TLS.

Made with openssl into a folder, once: a test CA that the test prefixes trust (in the user's
ROOT store, see registry.trusted_root), and for the built-in hosts one certificate of each kind
the tests need:

- "trusted": issued by the test CA, subjectAltName naming every built-in host;
- "untrusted": the same names, issued by another authority that nobody trusts;
- "wrong-name": issued by the test CA for another host name only;
- "expired": issued by the test CA for the built-in hosts, valid in 2020 only.

Nothing here belongs to anyone else: every key is made on the spot and lives in the folder.
"""

import fcntl
import os
import subprocess
from dataclasses import dataclass
from typing import Dict, Sequence

from hosts_file import BUILT_IN_HOSTS

KINDS = ("trusted", "untrusted", "wrong-name", "expired")
WRONG_NAME = "elsewhere.example"
_READY = "ready"


@dataclass(frozen=True)
class ServerCertificate:
    chain: str  # PEM: the certificate, then its issuer
    key: str  # PEM, unencrypted


@dataclass(frozen=True)
class TlsCertificates:
    folder: str
    ca_pem: str  # the test CA's certificate (curl --cacert)
    ca_der: bytes
    servers: Dict[str, ServerCertificate]  # kind -> certificate


def _openssl(*args: str, cwd: str) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=120)


def _write(folder: str, name: str, text: str) -> str:
    path = os.path.join(folder, name)
    with open(path, "w", encoding="ascii") as stream:
        stream.write(text)
    return path


def _make_authority(folder: str, name: str, common_name: str) -> None:
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem",
             "-days", "3650", "-subj", f"/O=Fetchwright Tests/CN={common_name}",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=folder)


def _server_extensions(folder: str, kind: str, names: Sequence[str]) -> str:
    return _write(folder, f"{kind}.ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                         "extendedKeyUsage=serverAuth\n"
                                         "subjectAltName=" + ",".join(f"DNS:{name}" for name in names) + "\n")


def _issue(folder: str, kind: str, authority: str, names: Sequence[str]) -> None:
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{kind}.key", "-out", f"{kind}.csr",
             "-subj", f"/O=Fetchwright Tests/CN={names[0]}", cwd=folder)
    _openssl("x509", "-req", "-in", f"{kind}.csr", "-CA", f"{authority}.pem", "-CAkey", f"{authority}.key",
             "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "825",
             "-extfile", _server_extensions(folder, kind, names), "-out", f"{kind}.crt", cwd=folder)


def _issue_expired(folder: str, names: Sequence[str]) -> None:
    """openssl x509 cannot date a certificate in the past; openssl ca can."""
    database = os.path.join(folder, "ca-db")
    os.makedirs(database, exist_ok=True)
    _write(database, "index.txt", "")
    _write(database, "serial", os.urandom(8).hex() + "\n")
    config = _write(folder, "ca.cnf", "\n".join([
        "[ca]", "default_ca = test", "[test]", f"dir = {database}", "database = $dir/index.txt",
        "serial = $dir/serial", "new_certs_dir = $dir", "default_md = sha256", "policy = anything",
        "copy_extensions = none", "unique_subject = no", "[anything]", "organizationName = optional",
        "commonName = supplied", ""]))
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "expired.key", "-out", "expired.csr",
             "-subj", f"/O=Fetchwright Tests/CN={names[0]}", cwd=folder)
    _openssl("ca", "-batch", "-config", config, "-cert", "ca.pem", "-keyfile", "ca.key", "-notext",
             "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
             "-extfile", _server_extensions(folder, "expired", names), "-in", "expired.csr", "-out", "expired.crt",
             cwd=folder)


def _chains(folder: str) -> Dict[str, ServerCertificate]:
    issuers = {"trusted": "ca", "untrusted": "other-ca", "wrong-name": "ca", "expired": "ca"}
    servers = {}
    for kind, issuer in issuers.items():
        with open(os.path.join(folder, f"{kind}.crt"), encoding="ascii") as leaf, \
                open(os.path.join(folder, f"{issuer}.pem"), encoding="ascii") as authority:
            chain = _write(folder, f"{kind}-chain.pem", leaf.read() + authority.read())
        servers[kind] = ServerCertificate(chain, os.path.join(folder, f"{kind}.key"))
    return servers


def certificates_in(folder: str) -> TlsCertificates:
    """The certificates in folder, made there first when they are not yet (several processes may
    ask at once: one makes them, the others wait)."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(folder, _READY)):
            _make_authority(folder, "ca", "Fetchwright Test CA")
            _make_authority(folder, "other-ca", "Fetchwright Untrusted CA")
            _issue(folder, "trusted", "ca", BUILT_IN_HOSTS)
            _issue(folder, "untrusted", "other-ca", BUILT_IN_HOSTS)
            _issue(folder, "wrong-name", "ca", [WRONG_NAME])
            _issue_expired(folder, BUILT_IN_HOSTS)
            _openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der", cwd=folder)
            open(os.path.join(folder, _READY), "w").close()
    with open(os.path.join(folder, "ca.der"), "rb") as stream:
        ca_der = stream.read()
    return TlsCertificates(folder, os.path.join(folder, "ca.pem"), ca_der, _chains(folder))

