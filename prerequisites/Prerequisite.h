// A piece of system software the application needs and the installer can test for, fetch and
// install by itself. The base class downloads the installer package (retrying on the download
// schedule) into a private folder of its own, keeps it only when it is the package this
// installer was built for, runs it hidden, waits for it and classifies its exit code; each
// derived class supplies its presence test and its package's data.
//
// From the pin to the process nothing else can touch the package: it is written as it arrives
// through a handle that shares nothing (and stays open while a cut transfer is continued), then
// reopened at once for reading with FILE_SHARE_READ only; the pin is checked on the complete
// file through that handle, which is held until the package's process has ended, so the bytes
// that run are the bytes that were checked.
#pragma once

#include "framework/Array.h"
#include "framework/Handle.h"
#include "framework/Internet.h"
#include "framework/String.h"
#include "services/FolderFileSink.h"
#include "services/HttpDownload.h"
#include "services/OwnerWindow.h"
#include "services/PrivateFolder.h"

#include <cstdint>
#include <memory>

// Progress of the running installer in percent (0 to 100) and the caller's value.
using InstallProgressCallback = void (*)(int percent, void* param);

enum class PrerequisiteInstallResult {
    Failed,            // the user's message in m_strLastError
    Installed,
    RestartRequired,   // installed, but the computer must restart
};

// A failure text for one of a package's exit codes.
struct ExitCodeMessage {
    DWORD code;
    LPCWSTR text;   // a literal
};

class CPrerequisite {
public:
    // windowsDescription: the text the system check reported as "Windows Version" (may be
    // null); parentDlg: the window that owns the boxes and the started installer.
    CPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg);
    virtual ~CPrerequisite();
    CPrerequisite(const CPrerequisite&) = delete;
    CPrerequisite& operator=(const CPrerequisite&) = delete;

    // True when the component is present.
    virtual bool IsInstalled() = 0;
    // Fetches the pinned package into its private folder and holds it there. False when there
    // is none: no URL, the user gave up after failed attempts (the last one's reason in
    // m_strLastError), or the run was cancelled; a package that is not the pinned one is
    // deleted at once and counts as a failed attempt.
    virtual bool Download();
    // Runs the downloaded package from its private folder and waits for it. Never throws; the
    // folder is gone whatever happens.
    virtual PrerequisiteInstallResult Install();
    // Called right after the installer has started, with its process handle.
    virtual void OnInstallerStarted(HANDLE process);

    // The downloaded package's full path while it is held (from Download until Install has
    // run it); empty otherwise.
    CString GetPackagePath() const;

    CString m_strUrl;
    CString m_strLastError;
    CString m_strName;
    CString m_strWindowsDescription;
    CString m_strArguments;
    DownloadProgressCallback m_pfnDownloadProgress = nullptr;
    void* m_pDownloadProgressParam = nullptr;
    IOwnerWindow* m_pParentDlg;
    CArray<DWORD> m_successCodes;
    CArray<DWORD> m_restartCodes;
    CArray<ExitCodeMessage> m_exitCodeMessages;
    InstallProgressCallback m_pfnInstallProgress = nullptr;
    void* m_pInstallProgressParam = nullptr;

protected:
    // Stores a framework failure's message as the last error.
    void KeepFailure(const CException& failure);

private:
    // One download attempt into the package's private folder, continuing what earlier ones
    // wrote; on success the package is held.
    bool FetchPackage(CInternetSession& session, const CString& fileName, DownloadFailure& failure);
    // Reopens the written package for reading and checks its pin through that handle; keeps
    // the handle when it matches.
    bool HoldPinnedPackage(const CString& fileName);
    // Lets go of the package and removes its folder.
    void DropPackage();
    // Install's result for the installer's exit code; the failure's message in m_strLastError.
    PrerequisiteInstallResult Classify(DWORD exitCode);

    std::unique_ptr<CPrivateFolder> m_pPackageFolder;
    std::unique_ptr<CFolderFileSink> m_pPackageSink;   // the package while it arrives
    CString m_strPackageName;   // the package's file name in its folder
    CHandle m_hPackage;         // the package, open for reading and sharing only that
};
