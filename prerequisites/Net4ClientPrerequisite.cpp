#include "prerequisites/Net4ClientPrerequisite.h"

#include "framework/RegKey.h"
#include "services/ProductNames.h"
#include "services/RunCancellation.h"
#include "services/ServerAddresses.h"

#include <cmath>

namespace {

constexpr DWORD kPollMilliseconds = 1000;

// What the polling thread needs, handed over at its start: it never touches the prerequisite.
struct ChainerPolling {
    CHandle section;   // duplicates, owned by the thread
    CHandle process;
    InstallProgressCallback callback;
    void* param;
};

CHandle Duplicate(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (!handle || !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS))
        return CHandle();
    return CHandle(copy);
}

// Polls the section once a second, through a fresh view each time, until the installer says
// it has finished or its process has ended; the first poll happens at once.
void PollChainerProgress(const ChainerPolling& polling)
{
    for (;;) {
        bool lastPoll = true;
        if (const auto* view = static_cast<const BYTE*>(
                polling.section ? ::MapViewOfFile(polling.section, FILE_MAP_READ, 0, 0, CNet4CPrerequisite::kSectionSize)
                                : nullptr)) {
            if (view[CNet4CPrerequisite::kFinishedOffset] == 0) {
                lastPoll = false;
                const int percent = CNet4CPrerequisite::ProgressPercent(view[CNet4CPrerequisite::kProgressOffset]);
                if (polling.callback && !IsRunCancelled()) polling.callback(percent, polling.param);
            }
            ::UnmapViewOfFile(view);
        }
        // An installer that never sets the finished flag cannot keep the thread polling.
        if (lastPoll || IsRunCancelled() || ::WaitForSingleObject(polling.process, kPollMilliseconds) != WAIT_TIMEOUT)
            break;
    }
}

}  // namespace

CNet4CPrerequisite::CNet4CPrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg)
    : CPrerequisite(windowsDescription, parentDlg)
{
    m_strUrl = CString(kMicrosoftServerUrl) +
               L"/download/5/6/2/562A10F9-C9F4-4313-A044-9C94E0A8FAC8/dotNetFx40_Client_x86_x64.exe";
    m_strName = L".NET Framework 4 Client Profile";
    m_strChainerName.Format(L"%s %s", kCompanyName, kProductName);
    m_strArguments.Format(L"/q /norestart /ChainingPackage \"%s %s\" /pipe \"%s %s\"", kCompanyName, kProductName,
                          kCompanyName, kProductName);
    m_restartCodes.Add(1641);
    m_restartCodes.Add(3010);
    m_exitCodeMessages.Add({1602, L"The user canceled installation."});
    m_exitCodeMessages.Add({1603, L"A fatal error occurred during installation."});
    m_exitCodeMessages.Add({5100, L"The user's computer does not meet system requirements."});
    m_exitCodeMessages.Add({5101, L"Internal state failure."});
}

CNet4CPrerequisite::~CNet4CPrerequisite()
{
    if (m_progressThread.joinable()) m_progressThread.join();
}

bool CNet4CPrerequisite::IsInstalled()
{
    CRegKey key;
    if (key.OpenPath(HKEY_LOCAL_MACHINE, {L"SOFTWARE", L"Microsoft", L"NET Framework Setup", L"NDP", L"v4", L"Client"}) !=
        ERROR_SUCCESS)
        return false;
    DWORD install = 0;
    return key.QueryDWORDValue(L"Install", install) == ERROR_SUCCESS && install == 1;
}

PrerequisiteInstallResult CNet4CPrerequisite::Install()
{
    if (!m_hChainerSection)
        m_hChainerSection = CHandle(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                         kSectionSize, m_strChainerName));
    const PrerequisiteInstallResult result = CPrerequisite::Install();
    // The installer has ended, and the thread with it within a poll: nothing of it outlives
    // the install record that its callback reads.
    if (m_progressThread.joinable()) m_progressThread.join();
    return result;
}

void CNet4CPrerequisite::OnInstallerStarted(HANDLE process)
{
    if (m_progressThread.joinable()) m_progressThread.join();
    ChainerPolling polling{Duplicate(m_hChainerSection), Duplicate(process), m_pfnInstallProgress,
                           m_pInstallProgressParam};
    try {
        m_progressThread = std::thread([polling = std::move(polling)] { PollChainerProgress(polling); });
    } catch (...) {
        // No thread: the installation goes on without progress; the duplicates are closed.
    }
}

int CNet4CPrerequisite::ProgressPercent(BYTE progress)
{
    return static_cast<int>(std::ceil(progress * 100.0 / 255.0));
}
