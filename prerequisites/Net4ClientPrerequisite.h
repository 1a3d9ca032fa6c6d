// The .NET Framework 4 Client Profile: present when the registry says so. Microsoft's
// installer runs quietly as a chained package and reports its progress through a named
// shared-memory section, which a polling thread turns into the install bar's position.
#pragma once

#include "framework/Handle.h"
#include "prerequisites/Prerequisite.h"

#include <memory>
#include <thread>

class CNet4CPrerequisite : public CPrerequisite {
public:
    CNet4CPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg);
    ~CNet4CPrerequisite() override;

    // HKLM\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Client has "Install" = REG_DWORD 1.
    bool IsInstalled() override;
    // Creates the chainer section, then installs as every prerequisite does. The polling
    // thread has ended by the time it returns.
    PrerequisiteInstallResult Install() override;
    // Starts the polling thread for the installer that has just started.
    void OnInstallerStarted(HANDLE process) override;

    // The section's layout, shared with the installer, which writes it.
    static constexpr DWORD kSectionSize = 1060;
    static constexpr size_t kFinishedOffset = 1;    // not 0 once the installation has finished
    static constexpr size_t kProgressOffset = 537;  // 0 to 255

    // The installer's progress byte as a percentage, rounded up.
    static int ProgressPercent(BYTE progress);

    CHandle m_hChainerSection;
    CString m_strChainerName;

private:
    std::thread m_progressThread;
};
