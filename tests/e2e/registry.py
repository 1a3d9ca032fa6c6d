"""Registry files for regedit /S, and parsing of "reg query" output."""

import hashlib
from typing import Dict, List, Optional, Sequence, Union

RegValue = Union[str, int, bytes, None]  # str: REG_SZ, int: REG_DWORD, bytes: REG_BINARY, None: the key alone

INTERNET_SETTINGS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
RUN_ONCE = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\RunOnce"
NET_FRAMEWORK_SETUP = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup"
NET4_CLIENT = NET_FRAMEWORK_SETUP + r"\NDP\v4\Client"
INTERNET_EXPLORER = r"HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Internet Explorer"
CLICKONCE_PROGID = "Fetchwright.FakeClickOnce"
ROOT_CERTIFICATES = r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"


def root_certificate_key(der: bytes) -> str:
    """Where Wine keeps a certificate added to the user's ROOT store: named by its SHA-1 thumbprint."""
    return ROOT_CERTIFICATES + "\\" + hashlib.sha1(der).hexdigest().upper()


def trusted_root(der: bytes) -> Dict[str, Dict[str, RegValue]]:
    """The user's ROOT store holding this certificate, as the registry keeps it (for reg_file or
    template_settings): under its thumbprint, a "Blob" of serialized properties, here the
    certificate itself (CERT_CERT_PROP_ID, 32, holding the DER) alone."""
    blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
    return {root_certificate_key(der): {"Blob": blob}}


def _quote(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_file(keys: Dict[str, Dict[str, RegValue]]) -> str:
    """REGEDIT4 text: {key path: {value name ("@" = default): value}}; an empty dict creates the key."""
    lines = ["REGEDIT4", ""]
    for key, values in keys.items():
        lines.append(f"[{key}]")
        for name, value in values.items():
            rendered_name = "@" if name == "@" else _quote(name)
            if isinstance(value, bytes):
                rendered_value = "hex:" + ",".join(f"{byte:02x}" for byte in value)
            elif isinstance(value, int):
                rendered_value = f"dword:{value:08x}"
            else:
                rendered_value = _quote(value)
            lines.append(f"{rendered_name}={rendered_value}")
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def template_settings(fake_clickonce_windows_path: str, net4_installed: bool = True,
                      trusted_roots: Sequence[bytes] = ()) -> str:
    """What every scenario's prefix starts with; without net4_installed the .NET Framework is
    missing, as on a fresh prefix. trusted_roots: certificates (DER) the user's ROOT store holds."""
    keys = {
        # Wine draws its own title bars: xdotool keystrokes arrive and windows hide at once.
        r"HKEY_CURRENT_USER\Software\Wine\X11 Driver": {"Managed": "N"},
        RUN_ONCE: {},
        # The shell ignores associations under HKCU in Wine.
        r"HKEY_LOCAL_MACHINE\Software\Classes\.application": {"@": CLICKONCE_PROGID},
        rf"HKEY_LOCAL_MACHINE\Software\Classes\{CLICKONCE_PROGID}\shell\open\command": {
            "@": f'"{fake_clickonce_windows_path}" "%1"'},
    }
    if net4_installed:
        keys[NET4_CLIENT] = {"Install": 1}
    for der in trusted_roots:
        keys.update(trusted_root(der))
    return reg_file(keys)


def proxy_settings(port: int) -> str:
    return reg_file({INTERNET_SETTINGS: {"ProxyEnable": 1, "ProxyServer": f"127.0.0.1:{port}"}})


UNICODE_REG_HEADER = "Windows Registry Editor Version 5.00"


def user_environment(variables: Dict[str, str]) -> str:
    """Registry Editor 5 text (WinePrefix.import_registry writes it as UTF-16) that sets these
    variables of the user's environment, each as REG_EXPAND_SZ given by its UTF-16 code units: any
    text arrives as it is, even one that is not valid Unicode (a surrogate without its partner)."""
    lines = [UNICODE_REG_HEADER, "", r"[HKEY_CURRENT_USER\Environment]"]
    for name, text in variables.items():
        units = (text + "\0").encode("utf-16-le", "surrogatepass")
        lines.append(f"{_quote(name)}=hex(2):" + ",".join(f"{unit:02x}" for unit in units))
    return "\r\n".join(lines + [""]) + "\r\n"


def parse_reg_query(output: str) -> Dict[str, Dict[str, RegValue]]:
    """{key path: {value name: value}} from "reg query" output; REG_DWORD as int, others as text."""
    keys: Dict[str, Dict[str, RegValue]] = {}
    current: Optional[Dict[str, RegValue]] = None
    for line in output.splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip(), {})
        elif line.startswith("    ") and current is not None:
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                name, kind, data = parts[0], parts[1], "    ".join(parts[2:])
                if name == "(Default)":
                    name = "@"
                current[name] = int(data, 16) if kind == "REG_DWORD" else data
    return keys


def subkeys_in(output: str, key: str) -> List[str]:
    """The direct subkeys of key listed in "reg query" output."""
    prefix = key.rstrip("\\").lower() + "\\"
    return [line.strip()[len(prefix):] for line in output.splitlines()
            if line.strip().lower().startswith(prefix) and "\\" not in line.strip()[len(prefix):]]
