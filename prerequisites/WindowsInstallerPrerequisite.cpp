/*
 * Sets up Windows Installer prerequisites. The base constructor gives the quiet arguments and the
 * exit-code handling, with 3010 counted as restart required and 1602 given its own message.
 * IsInstalled compares the version the engine reports with the required major and minor. The 3.1
 * subclass adds the URL, the name and the required version 3.1.
 */
#include "prerequisites/WindowsInstallerPrerequisite.h"

#include "platform/Platform.h"
#include "services/ServerAddresses.h"

CWindowsInstallerPrerequisite::CWindowsInstallerPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg)
    : CPrerequisite(windowsDescription, parentDlg)
{
    m_strName = L"Windows Installer";
    m_strArguments = L"/quiet /norestart";
    m_restartCodes.Add(3010);
    m_exitCodeMessages.Add({1602, L"The user canceled installation."});
}

bool CWindowsInstallerPrerequisite::IsInstalled()
{
    DWORD major = 0, minor = 0;
    if (!Platform().QueryWindowsInstallerVersion(major, minor)) return false;
    // Major is compared first, and minor only when the majors are equal: with 3.1 required, 4.0
    // and 3.1 pass and 3.0 does not.
    return major > m_dwRequiredMajor || (major == m_dwRequiredMajor && minor >= m_dwRequiredMinor);
}

CWindowsInstaller31Prerequisite::CWindowsInstaller31Prerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg)
    : CWindowsInstallerPrerequisite(windowsDescription, parentDlg)
{
    m_strUrl = CString(kDownloadServerUrl) + L"/software/prerequisites/WindowsInstaller-KB893803-v2-x86.exe";
    m_strName = L"Windows Installer 3.1";
    m_dwRequiredMajor = 3;
    m_dwRequiredMinor = 1;
}
