#!/usr/bin/env bash
# check-imports.sh ARCH(x86_64|i686) EXE: fails unless EXE's import table names only DLLs that
# Windows always takes from System32, whatever lies beside the executable.
#
# The installer runs from a Downloads folder, which holds whatever else the browser saved. The
# import table is resolved before any of the installer's code runs, with the standard search
# order, which looks in the executable's folder before System32 (Microsoft, "Dynamic-link
# library search order"). Two things come before that folder, and each DLL below is allowed for
# one of them:
#
# - KnownDLLs. "If the DLL is on the list of known DLLs for the version of Windows on which the
#   application is running, then the system uses its copy of the known DLL (and the known DLL's
#   dependent DLLs, if any)" (same page; the list is HKLM\SYSTEM\CurrentControlSet\Control\
#   Session Manager\KnownDLLs). The installer runs on Windows XP and everything after it, so a
#   DLL is allowed only when it is known on all of them:
#     Windows XP: advapi32 comdlg32 gdi32 imagehlp kernel32 lz32 ole32 oleaut32 olecli32
#                 olecnv32 olesvr32 olethk32 rpcrt4 shell32 url urlmon user32 version wininet wldap32
#     Windows 7:  advapi32 clbcatq comdlg32 difxapi gdi32 iertutil imagehlp imm32 kernel32 lpk
#                 msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32
#                 shlwapi urlmon user32 usp10 wininet wldap32 ws2_32
#     Windows 10: advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32
#                 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi
#                 shcore shell32 shlwapi user32 wldap32 ws2_32 (and the wow64 parts)
#   wininet and urlmon are known on Windows XP and 7 but no longer from Windows 8 on, version
#   on Windows XP only; crypt32 and msi are known on none of them. msvcrt and shlwapi are known
#   by name from Windows Vista on; on Windows XP they are dependencies of known DLLs (shell32
#   imports both, and msvcrt is imported by advapi32, ole32 and the others), which the loader
#   takes from System32 as it does the known DLLs. ntdll is mapped into every process by the
#   kernel itself, before any search.
# - Side-by-side redirection. comctl32 is imported for InitCommonControlsEx: the application
#   manifest (res/Fetchwright.manifest.in) binds it to the Common Controls version 6 assembly, so
#   the loader takes it from the assembly in %SystemRoot%\WinSxS, through the process's
#   activation context, before it would look in the application folder. (A .local file is
#   ignored for an executable with a manifest; the side-by-side form of that redirection needs a
#   folder named Fetchwright.exe.local with the assembly's folder inside, and a browser saves
#   files, not folders.) Loading it late by its System32 path instead would give version 5 and
#   an unthemed dialog.
#
# Every other DLL (wininet, crypt32, msi, ...) is loaded at run time from System32 only:
# framework/SystemDlls.h, and RestrictDllSearchToSystem32 at the start of wWinMain for what
# Windows itself loads later. tests/e2e/test_dll_planting.py proves it under Wine.
set -euo pipefail
arch=$1 exe=$2

allowed=(
  kernel32.dll ntdll.dll advapi32.dll comdlg32.dll gdi32.dll ole32.dll oleaut32.dll rpcrt4.dll
  shell32.dll user32.dll   # KnownDLLs by name on every version from Windows XP on
  msvcrt.dll shlwapi.dll   # KnownDLLs by name from Vista on, dependents of known DLLs on XP
  comctl32.dll             # side-by-side version 6, through the application manifest
)

is_allowed() {
  local dll
  for dll in "${allowed[@]}"; do [ "$dll" = "$1" ] && return 0; done
  return 1
}

imports=$("$arch-w64-mingw32-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "error: no imports found in $exe" >&2; exit 1; }
unexpected=()
for dll in $imports; do
  is_allowed "$dll" || unexpected+=("$dll")
done
if [ ${#unexpected[@]} -gt 0 ]; then
  echo "error: $exe imports DLLs that Windows may take from beside it: ${unexpected[*]}" >&2
  echo "       bind them late from System32 (framework/SystemDlls.h)" >&2
  exit 1
fi
echo "==> $(basename "$exe") ($arch) imports only DLLs that Windows takes from System32:" $imports
