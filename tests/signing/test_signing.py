"""The installer's Authenticode signature, checked with osslsigncode (no Wine needed): it verifies
against the build's throwaway CA and no other, a copy with one byte changed fails, and
scripts/sign.sh adds an RFC 3161 time stamp when it is given a time-stamping server.

CTest runs this file (tests/CMakeLists.txt) with FETCHWRIGHT_SIGNED_EXE and FETCHWRIGHT_SIGNING_CA
set; by hand:
  FETCHWRIGHT_SIGNED_EXE=build/x64/Fetchwright.exe FETCHWRIGHT_SIGNING_CA=build/x64/test-signing/test-ca.pem \\
    python3 -B -m pytest tests/signing
"""

import http.server
import os
import re
import shutil
import subprocess
import threading

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIGN = os.path.join(ROOT, "scripts", "sign.sh")
MAKE_TEST_CERTIFICATE = os.path.join(ROOT, "scripts", "lib", "make-test-certificate.sh")
EXE = os.environ.get("FETCHWRIGHT_SIGNED_EXE", "")
CA = os.environ.get("FETCHWRIGHT_SIGNING_CA", "")

pytestmark = pytest.mark.skipif(not (EXE and CA), reason="FETCHWRIGHT_SIGNED_EXE and FETCHWRIGHT_SIGNING_CA are not set")


def run(args, **kwargs) -> subprocess.CompletedProcess:
    # Nothing but loopback: no proxy may route the time-stamp request elsewhere.
    env = {name: value for name, value in os.environ.items() if "proxy" not in name.lower()}
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def verify(path: str, ca: str = CA, *extra: str) -> subprocess.CompletedProcess:
    return run(["osslsigncode", "verify", "-CAfile", ca, *extra, "-in", path])


def test_the_installer_is_signed_with_sha256_by_the_build_certificate():
    result = verify(EXE)
    assert result.returncode == 0, result.stdout
    assert "Signature verification: ok" in result.stdout
    assert re.search(r"Message digest algorithm\s*:\s*SHA256", result.stdout), result.stdout
    assert re.search(r"Subject: .*CN=Fetchwright throwaway test signing", result.stdout), result.stdout
    assert "Text description: Lantern Rise Installer" in result.stdout


def test_the_signature_does_not_verify_against_another_ca(tmp_path):
    run(["bash", MAKE_TEST_CERTIFICATE, str(tmp_path)], check=True)
    result = verify(EXE, str(tmp_path / "test-ca.pem"))
    assert result.returncode != 0, result.stdout


def test_a_copy_with_one_byte_changed_fails_verification(tmp_path):
    tampered = tmp_path / "Fetchwright.exe"
    shutil.copyfile(EXE, tampered)
    with open(tampered, "r+b") as stream:
        stream.seek(0x1000)   # inside the first section, the code
        byte = stream.read(1)
        stream.seek(0x1000)
        stream.write(bytes([byte[0] ^ 0xFF]))

    result = verify(str(tampered))
    assert result.returncode != 0, result.stdout
    assert "MISMATCH" in result.stdout, result.stdout


class _TimeStampAuthority(http.server.BaseHTTPRequestHandler):
    """Answers RFC 3161 requests with openssl's own time-stamping authority (openssl ts -reply)."""

    config = ""

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", self.config, "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, check=True).stdout
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


@pytest.fixture
def time_stamping_server(tmp_path):
    """A local time-stamping authority; yields (its URL, the CA that issued its certificate)."""
    folder = tmp_path / "tsa"
    folder.mkdir()
    # The TSA's certificate, issued by a CA of its own.
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(folder / "ca.key"),
         "-out", str(folder / "tsa-ca.pem"), "-days", "30", "-subj", "/CN=Fetchwright test TSA CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"], check=True)
    (folder / "tsa.ext").write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                    "extendedKeyUsage=critical,timeStamping\n")
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", str(folder / "tsa.key"),
         "-out", str(folder / "tsa.csr"), "-subj", "/CN=Fetchwright test TSA"], check=True)
    run(["openssl", "x509", "-req", "-in", str(folder / "tsa.csr"), "-CA", str(folder / "tsa-ca.pem"),
         "-CAkey", str(folder / "ca.key"), "-set_serial", "7", "-days", "30", "-extfile", str(folder / "tsa.ext"),
         "-out", str(folder / "tsa.pem")], check=True)
    (folder / "serial").write_text("01\n")
    (folder / "tsa.cnf").write_text(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/serial
signer_cert = {folder}/tsa.pem
certs = {folder}/tsa-ca.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.2
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
""")
    handler = type("Handler", (_TimeStampAuthority,), {"config": str(folder / "tsa.cnf")})
    server = http.server.HTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/", str(folder / "tsa-ca.pem")
    server.shutdown()
    server.server_close()


def test_sign_sh_adds_a_time_stamp_when_given_a_server(tmp_path, time_stamping_server):
    url, tsa_ca = time_stamping_server
    unsigned = tmp_path / "unsigned.exe"
    run(["osslsigncode", "remove-signature", "-in", EXE, "-out", str(unsigned)], check=True)
    assert "Timestamp is not available" in verify(EXE).stdout   # the build was given no server

    signing = os.path.dirname(CA)
    result = run(["bash", SIGN, "--certificate", os.path.join(signing, "test-signing.pem"),
                  "--key", os.path.join(signing, "test-signing.key"), "--timestamp", url, str(unsigned)])
    assert result.returncode == 0, result.stdout

    result = verify(str(unsigned), CA, "-TSA-CAfile", tsa_ca)
    assert result.returncode == 0, result.stdout
    assert "Timestamp Server Signature verification: ok" in result.stdout, result.stdout
