#include "prerequisites/Prerequisite.h"

#include "framework/File.h"
#include "framework/Handle.h"
#include "framework/Internet.h"
#include "platform/Platform.h"
#include "prerequisites/PackageIntegrity.h"
#include "res/resource.h"
#include "services/CurrentFailure.h"
#include "services/PathsAndUrls.h"
#include "services/ProductNames.h"
#include "services/RunCancellation.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cstdint>

namespace {

// The largest real package is a few tens of megabytes; a body beyond this is no package.
constexpr uint64_t kMaximumPackageBytes = 256ull * 1024 * 1024;

// The installer file in the temporary folder, deleted when it goes out of scope.
class CInstallerFile {
public:
    explicit CInstallerFile(const CString& path) : m_path(path) {}
    ~CInstallerFile()
    {
        // The process has ended, but its image may be released a moment later.
        for (int attempt = 0; attempt < 20 && ::GetFileAttributesW(m_path) != INVALID_FILE_ATTRIBUTES; ++attempt) {
            if (::DeleteFileW(m_path)) break;
            ::Sleep(50);
        }
    }
    CInstallerFile(const CInstallerFile&) = delete;
    CInstallerFile& operator=(const CInstallerFile&) = delete;

private:
    CString m_path;
};

// "pr" and the low 32 bits of the time as a signed decimal of ten digits; the next second's
// name while one is taken in the current folder.
CString ChooseInstallerFileName()
{
    int64_t time = Platform().CurrentTime();
    CString name;
    for (;;) {
        name.Format(L"pr%010d.exe", static_cast<int>(static_cast<uint32_t>(time)));
        if (!::PathFileExistsW(name)) return name;
        ++time;
    }
}

bool Contains(const CArray<DWORD>& codes, DWORD code)
{
    for (INT_PTR i = 0; i < codes.GetSize(); ++i)
        if (codes[i] == code) return true;
    return false;
}

}  // namespace

CPrerequisite::CPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg)
    : m_strName(L"Prerequisite"), m_strWindowsDescription(windowsDescription), m_pParentDlg(parentDlg)
{
    m_successCodes.Add(0);
}

bool CPrerequisite::Download()
{
    if (m_strUrl.IsEmpty()) return false;
    try {
        CString agent;
        agent.Format(IDS_INSTALLER_AGENT_FORMAT, kCompanyName, kProductName);
        CInternetSession session(agent, 1, PRE_CONFIG_INTERNET_ACCESS, nullptr, nullptr, 0);
        CByteArraySink sink(m_installerData, kMaximumPackageBytes);
        DownloadFailure lastFailure;
        const bool downloaded = RunDownloadAttempts(
            [&](DownloadFailure& failure) {
                return FetchOnce(session, m_strUrl, sink, m_pfnDownloadProgress, m_pDownloadProgressParam,
                                 m_pParentDlg, &failure) &&
                       TakePinnedPackage(failure.text);
            },
            *m_pParentDlg, lastFailure);
        m_strLastError = lastFailure.text;
        if (!downloaded) m_installerData.RemoveAll();
        return downloaded;
    } catch (...) {
        m_installerData.RemoveAll();
        KeepFailure(*TakeCurrentFailure());
        return false;
    }
}

bool CPrerequisite::TakePinnedPackage(CString& failure)
{
    CString fileName;
    GetFileNameFromUrl(m_strUrl, fileName);
    if (IsPinnedPackage(fileName, m_installerData.GetData(), static_cast<size_t>(m_installerData.GetSize())))
        return true;
    // Arrived over plain HTTP and about to run with administrator rights: only the very
    // package this installer was built for.
    m_installerData.RemoveAll();
    failure.Format(L"%s installation failed, because the downloaded package %s is not the one this installer was "
                   L"built for. Try to restart installer, contact support if this error appears regularly.",
                   m_strName.GetString(), fileName.GetString());
    return false;
}

int CPrerequisite::Install()
{
    try {
        wchar_t tempFolder[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, tempFolder);
        ::SetCurrentDirectoryW(tempFolder);
        if (IsRunCancelled()) {   // nothing is written or started once the user has cancelled
            m_strLastError.Format(L"%s installation was cancelled.", m_strName.GetString());
            return 0;
        }

        const CString fileName = ChooseInstallerFileName();
        const CInstallerFile installerFile(CString(tempFolder) + fileName);
        WriteWholeFile(fileName, m_installerData, CFile::modeCreate | CFile::modeWrite);

        SHELLEXECUTEINFOW execute = {};
        execute.cbSize = sizeof(execute);
        execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        execute.hwnd = m_pParentDlg->GetSafeHwnd();
        execute.lpVerb = L"open";
        execute.lpFile = fileName;
        execute.lpParameters = m_strArguments.IsEmpty() ? nullptr : m_strArguments.GetString();
        execute.lpDirectory = tempFolder;
        execute.nShow = SW_HIDE;
        if (IsRunCancelled()) {
            m_strLastError.Format(L"%s installation was cancelled.", m_strName.GetString());
            return 0;
        }
        const BOOL started = ::ShellExecuteExW(&execute);
        const CHandle process(execute.hProcess);
        if (!started || !process) {
            m_strLastError.Format(IDS_PREREQUISITE_CANNOT_RUN, m_strName.GetString());
            return 0;
        }

        DWORD exitCode = 0;
        OnInstallerStarted(process);
        ::WaitForSingleObject(process, INFINITE);
        ::GetExitCodeProcess(process, &exitCode);
        return Classify(exitCode);
    } catch (...) {
        KeepFailure(*TakeCurrentFailure());
        return 0;
    }
}

void CPrerequisite::OnInstallerStarted(HANDLE) {}

int CPrerequisite::Classify(DWORD exitCode)
{
    if (Contains(m_successCodes, exitCode)) return 1;
    if (Contains(m_restartCodes, exitCode)) return 2;
    const auto known = m_exitCodeMessages.find(exitCode);
    if (known != m_exitCodeMessages.end())
        m_strLastError.Format(L"%s installation failed. %s Try to restart installer, contact support if this error "
                              L"appears regularly.",
                              m_strName.GetString(), known->second);
    else
        m_strLastError.Format(IDS_PREREQUISITE_FAILED_CODE, m_strName.GetString(), static_cast<int>(exitCode));
    return 0;
}

void CPrerequisite::KeepFailure(const CException& failure) { m_strLastError = failure.GetReportedMessage(); }
