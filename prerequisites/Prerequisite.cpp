#include "prerequisites/Prerequisite.h"

#include "prerequisites/PackageIntegrity.h"
#include "services/CurrentFailure.h"
#include "services/PathsAndUrls.h"
#include "services/ProductNames.h"
#include "services/ProgramRun.h"
#include "services/RunCancellation.h"
#include "services/StringIds.h"

#include <cstdint>

namespace {

// The largest real package is a few tens of megabytes; a body beyond this is no package.
constexpr uint64_t kMaximumPackageBytes = 256ull * 1024 * 1024;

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

CPrerequisite::~CPrerequisite() { DropPackage(); }

bool CPrerequisite::Download()
{
    if (m_strUrl.IsEmpty()) return false;
    try {
        DropPackage();
        GetFileNameFromUrl(m_strUrl, m_strPackageName);
        CString agent;
        agent.Format(IDS_INSTALLER_AGENT_FORMAT, kCompanyName, kProductName);
        CInternetSession session(agent, 1, PRE_CONFIG_INTERNET_ACCESS, nullptr, nullptr, 0);
        DownloadFailure lastFailure;
        const bool downloaded = RunDownloadAttempts(
            [&](DownloadFailure& failure) { return FetchPackage(session, m_strPackageName, failure); }, *m_pParentDlg,
            lastFailure, nullptr, [this] { return m_pPackageSink ? m_pPackageSink->Held() : 0; });
        m_strLastError = lastFailure.text;
        if (!downloaded && !IsRunCancelled()) DropPackage();
        return downloaded;
    } catch (...) {
        if (!IsRunCancelled()) DropPackage();
        KeepFailure(*TakeCurrentFailure());
        return false;
    }
}

bool CPrerequisite::FetchPackage(CInternetSession& session, const CString& fileName, DownloadFailure& failure)
{
    // What arrived stays in its file, held open and shared with nobody, from one attempt to the
    // next: a cut transfer is continued.
    if (!m_pPackageFolder) m_pPackageFolder = std::make_unique<CPrivateFolder>(PrivateFolderUse::Package);
    if (!m_pPackageSink)
        m_pPackageSink = std::make_unique<CFolderFileSink>(*m_pPackageFolder, fileName, nullptr, kMaximumPackageBytes);
    if (!FetchOnce(session, m_strUrl, *m_pPackageSink, m_pfnDownloadProgress, m_pDownloadProgressParam, m_pParentDlg,
                   &failure))
        return false;
    m_pPackageSink->Finish();
    m_pPackageSink.reset();
    if (HoldPinnedPackage(fileName)) return true;

    // Arrived over plain HTTP and about to run with administrator rights: only the very
    // package this installer was built for. Anything else, or a file someone else holds or has
    // taken away, is deleted with its folder at once and never run.
    DropPackage();
    failure.text.Format(L"%s installation failed, because the downloaded package %s is not the one this installer "
                        L"was built for. Try to restart installer, contact support if this error appears regularly.",
                        m_strName.GetString(), fileName.GetString());
    return false;
}

bool CPrerequisite::HoldPinnedPackage(const CString& fileName)
{
    CHandle package;
    try {
        package = CHandle(m_pPackageFolder->OpenForReading(fileName));
    } catch (CException* e) {
        e->Delete();   // held by someone else, or gone: not the package that was written
        return false;
    }
    if (!IsPinnedPackage(fileName, package)) return false;
    m_hPackage = std::move(package);
    return true;
}

void CPrerequisite::DropPackage()
{
    if (m_pPackageSink) m_pPackageSink->Discard();
    m_pPackageSink.reset();
    m_hPackage.Close();
    if (m_pPackageFolder) m_pPackageFolder->RemoveAll();
    m_pPackageFolder.reset();
}

PrerequisiteInstallResult CPrerequisite::Install()
{
    try {
        // Nothing is started once the user has cancelled.
        if (IsRunCancelled()) {
            m_strLastError.Format(L"%s installation was cancelled.", m_strName.GetString());
            return PrerequisiteInstallResult::Failed;
        }
        if (!m_hPackage) {
            m_strLastError.Format(IDS_PREREQUISITE_CANNOT_RUN, m_strName.GetString());
            return PrerequisiteInstallResult::Failed;
        }

        // Packages unpack into their temporary folder: theirs is the private folder too.
        const CString& folderPath = m_pPackageFolder->GetPath();
        ProgramToRun package;
        package.program = GetPackagePath();
        package.arguments = m_strArguments;
        package.folder = folderPath.Left(folderPath.GetLength() - 1);
        package.temporaryFolder = package.folder;
        package.show = SW_HIDE;
        DWORD exitCode = 0;
        // The reading handle stays open until the process has ended.
        const bool ran = RunProgram(package, exitCode, [this](HANDLE process) { OnInstallerStarted(process); });
        DropPackage();
        if (!ran) {
            m_strLastError.Format(IDS_PREREQUISITE_CANNOT_RUN, m_strName.GetString());
            return PrerequisiteInstallResult::Failed;
        }
        return Classify(exitCode);
    } catch (...) {
        DropPackage();
        KeepFailure(*TakeCurrentFailure());
        return PrerequisiteInstallResult::Failed;
    }
}

void CPrerequisite::OnInstallerStarted(HANDLE) {}

CString CPrerequisite::GetPackagePath() const
{
    return m_hPackage ? m_pPackageFolder->GetPath() + m_strPackageName : CString();
}

PrerequisiteInstallResult CPrerequisite::Classify(DWORD exitCode)
{
    if (Contains(m_successCodes, exitCode)) return PrerequisiteInstallResult::Installed;
    if (Contains(m_restartCodes, exitCode)) return PrerequisiteInstallResult::RestartRequired;
    for (INT_PTR i = 0; i < m_exitCodeMessages.GetSize(); ++i) {
        if (m_exitCodeMessages[i].code != exitCode) continue;
        m_strLastError.Format(L"%s installation failed. %s Try to restart installer, contact support if this error "
                              L"appears regularly.",
                              m_strName.GetString(), m_exitCodeMessages[i].text);
        return PrerequisiteInstallResult::Failed;
    }
    m_strLastError.Format(IDS_PREREQUISITE_FAILED_CODE, m_strName.GetString(), static_cast<int>(exitCode));
    return PrerequisiteInstallResult::Failed;
}

void CPrerequisite::KeepFailure(const CException& failure) { m_strLastError = failure.GetReportedMessage(); }
