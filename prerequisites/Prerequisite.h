// A piece of system software the application needs and the installer can test for, fetch and
// install by itself. The base class downloads the installer package into memory (retrying on
// the download schedule, and taking only the package this installer was built for), writes
// it to the temporary folder, runs it hidden, waits for it and classifies its exit code; each
// derived class supplies its presence test and its package's data.
#pragma once

#include "framework/Array.h"
#include "framework/String.h"
#include "services/HttpDownload.h"
#include "services/OwnerWindow.h"

#include <cstdint>
#include <map>

// Progress of the running installer in percent (0 to 100) and the caller's value.
using InstallProgressCallback = void (*)(int percent, void* param);

class CPrerequisite {
public:
    // windowsDescription: the text the system check reported as "Windows Version" (may be
    // null); parentDlg: the window that owns the boxes and the started installer.
    CPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg);
    virtual ~CPrerequisite() = default;
    CPrerequisite(const CPrerequisite&) = delete;
    CPrerequisite& operator=(const CPrerequisite&) = delete;

    // True when the component is present.
    virtual bool IsInstalled() = 0;
    // Fetches the package into m_installerData. False when there is none: no URL, the user
    // gave up after failed attempts (the last one's reason in m_strLastError), or the run was
    // cancelled.
    virtual bool Download();
    // Runs the package and waits for it: 1 installed, 2 installed but the computer must
    // restart, 0 failed with the user's message in m_strLastError. Never throws; the package's
    // file is gone from the temporary folder whatever happens.
    virtual int Install();
    // Called right after the installer has started, with its process handle.
    virtual void OnInstallerStarted(HANDLE process);

    CString m_strUrl;
    CByteArray m_installerData;
    CString m_strLastError;
    CString m_strName;
    CString m_strWindowsDescription;
    CString m_strArguments;
    DownloadProgressCallback m_pfnDownloadProgress = nullptr;
    void* m_pDownloadProgressParam = nullptr;
    IOwnerWindow* m_pParentDlg;
    CArray<DWORD> m_successCodes;
    CArray<DWORD> m_restartCodes;
    std::map<DWORD, LPCWSTR> m_exitCodeMessages;   // the texts are literals
    InstallProgressCallback m_pfnInstallProgress = nullptr;
    void* m_pInstallProgressParam = nullptr;

protected:
    // Stores a framework failure's message as the last error.
    void KeepFailure(const CException& failure);

private:
    // Checks the downloaded package against its pin; on a mismatch the bytes are dropped.
    bool TakePinnedPackage(CString& failure);
    // Install's result for the installer's exit code; the failure's message in m_strLastError.
    int Classify(DWORD exitCode);
};
