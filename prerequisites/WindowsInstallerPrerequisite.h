// Windows Installer, the engine that installs Windows Installer packages: present when its
// version is at least the required one. CWindowsInstaller31Prerequisite asks for 3.1 and
// carries the update package KB893803.
#pragma once

#include "prerequisites/Prerequisite.h"

class CWindowsInstallerPrerequisite : public CPrerequisite {
public:
    CWindowsInstallerPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg);
    // The engine answers its version, and it is the required one or newer. A missing engine,
    // version function or answer counts as missing.
    bool IsInstalled() override;

    DWORD m_dwRequiredMajor = 0;
    DWORD m_dwRequiredMinor = 0;
};

class CWindowsInstaller31Prerequisite : public CWindowsInstallerPrerequisite {
public:
    CWindowsInstaller31Prerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg);
};
