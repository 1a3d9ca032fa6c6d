/*
 * Answers the platform calls made by the code under test from public settings that the test fills
 * in, and records each call so the test can check it afterwards. The constructor sets a fixed
 * machine description and starts a fake clock in milliseconds, which SetCurrentTime, Sleep and
 * SleepUnlessSignalled move. Call records and queued message box answers live behind m_lock. Each
 * accessor returns a copy taken under the lock, so tests can read the records while other threads
 * are still calling in. Process launching, shell execution and message boxes can be routed to test
 * hooks. Without a hook, a process is really started, shell execution fails, and a message box
 * takes a queued or default answer.
 */
#include "support/FakePlatform.h"

#include "framework/Wnd.h"

#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <string>

namespace {
constexpr int64_t kStartOf2024 = 1704067200;

std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    // Both a null SID and one that cannot be converted are recorded under the same placeholder
    // text.
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return L"(invalid SID)";
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}
}  // namespace

// The clock counts milliseconds so that short sleeps add up; CurrentTime reports whole seconds.
FakePlatform::FakePlatform() : m_nowMilliseconds(kStartOf2024 * 1000)
{
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 1;
    version.dwBuildNumber = 7601;
    version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    ::lstrcpynW(version.szCSDVersion, L"Service Pack 1", ARRAYSIZE(version.szCSDVersion));
    version.wServicePackMajor = 1;
    version.wSuiteMask = VER_SUITE_SINGLEUSERTS;
    version.wProductType = VER_NT_WORKSTATION;

    nativeSystemInfo.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    nativeSystemInfo.dwPageSize = 4096;
    nativeSystemInfo.dwNumberOfProcessors = 4;
    nativeSystemInfo.dwActiveProcessorMask = 0xF;
    nativeSystemInfo.dwProcessorType = PROCESSOR_AMD_X8664;
    nativeSystemInfo.dwAllocationGranularity = 65536;
    // Logical and native system information start out equal; a test changes one of them to model a
    // process that sees different values.
    systemInfo = nativeSystemInfo;

    memoryStatus.dwLength = sizeof(memoryStatus);
    memoryStatus.dwMemoryLoad = 50;
    // Shifting by 30 gives GiB and by 40 gives TiB, so physical memory is 8 GiB with 4 GiB free.
    memoryStatus.ullTotalPhys = 8ull << 30;
    memoryStatus.ullAvailPhys = 4ull << 30;
    memoryStatus.ullTotalPageFile = 16ull << 30;
    memoryStatus.ullAvailPageFile = 12ull << 30;
    memoryStatus.ullTotalVirtual = 128ull << 40;
    memoryStatus.ullAvailVirtual = 127ull << 40;
}

void FakePlatform::SetCurrentTime(int64_t secondsSince1970)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nowMilliseconds = secondsSince1970 * 1000;
}

void FakePlatform::QueueMessageBoxAnswer(int answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Answers are consumed first in, first out, one per message box.
    m_messageBoxAnswers.push_back(answer);
}

std::vector<DWORD> FakePlatform::ComInitializations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_comInitializations;
}

int FakePlatform::ComUninitializations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_comUninitializations;
}

std::vector<DWORD> FakePlatform::Sleeps() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sleeps;
}

std::vector<FakePlatform::MessageBoxCall> FakePlatform::MessageBoxes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messageBoxes;
}

std::vector<FakePlatform::InternetErrorDialogCall> FakePlatform::InternetErrorDialogs() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_internetErrorDialogs;
}

std::vector<std::wstring> FakePlatform::MembershipChecks() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_membershipChecks;
}

std::vector<FakePlatform::ShellVerbCall> FakePlatform::ShellVerbCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shellVerbCalls;
}

int FakePlatform::ShutdownPrivilegeRequests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shutdownPrivilegeRequests;
}

std::vector<FakePlatform::ExitWindowsCall> FakePlatform::ExitWindowsCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_exitWindowsCalls;
}

std::vector<FakePlatform::StartProcessCall> FakePlatform::StartProcessCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_startProcessCalls;
}

std::vector<FakePlatform::ShellExecuteCall> FakePlatform::ShellExecuteCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shellExecuteCalls;
}

HRESULT FakePlatform::InitializeCom(DWORD coInit)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_comInitializations.push_back(coInit);
    return comResult;
}

void FakePlatform::UninitializeCom()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_comUninitializations;
}

int64_t FakePlatform::CurrentTime()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Truncates to whole seconds. After Sleep(1500) from a whole second the time moves on by 1,
    // and two further Sleep(500) calls make it 2.
    return m_nowMilliseconds / 1000;
}

void FakePlatform::Sleep(DWORD milliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.push_back(milliseconds);
    // Every sleep both records its length and advances the fake clock, without any real waiting.
    m_nowMilliseconds += milliseconds;
}

bool FakePlatform::SleepUnlessSignalled(DWORD milliseconds, HANDLE wakeA, HANDLE wakeB)
{
    // Polls each given handle once with a zero timeout and skips null ones. A signalled handle
    // returns true with no sleep recorded; otherwise the full sleep is recorded.
    for (HANDLE object : {wakeA, wakeB})
        if (object && ::WaitForSingleObject(object, 0) == WAIT_OBJECT_0) return true;
    Sleep(milliseconds);
    return false;
}

int FakePlatform::ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const MessageBoxCall call{owner, text ? text : L"", caption ? caption : L"", type};
    // The hook runs before m_lock is taken, so it may call locked methods such as
    // QueueMessageBoxAnswer without deadlocking, and an answer it queues is used for this very
    // box.
    if (onMessageBox) onMessageBox(call);
    std::lock_guard<std::mutex> guard(m_lock);
    m_messageBoxes.push_back(call);
    // With no queued answer, every box returns defaultMessageBoxAnswer.
    if (m_messageBoxAnswers.empty()) return defaultMessageBoxAnswer;
    const int answer = m_messageBoxAnswers.front();
    m_messageBoxAnswers.pop_front();
    return answer;
}

DWORD FakePlatform::ShowInternetErrorDialog(HWND owner, HINTERNET request, DWORD error, DWORD flags)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_internetErrorDialogs.push_back({owner, request, error, flags});
    return internetErrorDialogAnswer;
}

// Like GetVersionExW: the caller must have set the size of either record form.
BOOL FakePlatform::QueryVersion(OSVERSIONINFOEXW& info)
{
    const DWORD size = info.dwOSVersionInfoSize;
    // The size check comes before versionSucceeds, so a bad size fails with
    // ERROR_INSUFFICIENT_BUFFER even when version queries are set to fail.
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!versionSucceeds) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copies only as many bytes as the caller's form holds, so a short OSVERSIONINFOW receives no
    // service pack or product fields.
    memcpy(&info, &version, size);
    // The copy also brought over the stored record's own size field, so the caller's size is put
    // back.
    info.dwOSVersionInfoSize = size;
    return TRUE;
}

void FakePlatform::QueryNativeSystemInfo(SYSTEM_INFO& info) { info = nativeSystemInfo; }

void FakePlatform::QuerySystemInfo(SYSTEM_INFO& info) { info = systemInfo; }

int FakePlatform::QuerySystemMetrics(int index)
{
    const auto found = systemMetrics.find(index);
    // Metrics the test never set read as 0.
    return found == systemMetrics.end() ? 0 : found->second;
}

// Like GlobalMemoryStatusEx: the caller must have set the record's length.
BOOL FakePlatform::QueryMemoryStatus(MEMORYSTATUSEX& status)
{
    if (status.dwLength != sizeof(MEMORYSTATUSEX) || !memoryStatusSucceeds) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    status = memoryStatus;
    return TRUE;
}

// Building a SID is pure computation, so the real call gives the real bytes and size rules.
BOOL FakePlatform::CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size)
{
    if (!createSidSucceeds) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ::CreateWellKnownSid(type, domainSid, sid, size);
}

BOOL FakePlatform::CheckTokenMembership(PSID sid, BOOL* isMember)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The check is recorded before the failure switch, so even a failing check appears in
        // MembershipChecks.
        m_membershipChecks.push_back(SidText(sid));
    }
    if (!membershipCheckSucceeds) {
        ::SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *isMember = sid && std::any_of(memberOf.begin(), memberOf.end(),
                                   [sid](WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type); });
    return TRUE;
}

BOOL FakePlatform::QueryElevationType(TOKEN_ELEVATION_TYPE& type)
{
    if (!elevationQuerySucceeds) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    type = elevationType;
    return TRUE;
}

HANDLE FakePlatform::StartProcess(LPCWSTR application, LPWSTR commandLine, LPVOID environment, LPCWSTR folder,
                                  WORD show, bool asDesktopUser)
{
    StartProcessCall call{application ? application : L"", commandLine ? commandLine : L"", folder ? folder : L"",
                          L"", L"", show, asDesktopUser};
    // Walks the double-null-terminated environment block, one string per step, and matches TEMP=
    // and TMP= in any case.
    for (auto entry = static_cast<LPCWSTR>(environment); entry && *entry; entry += wcslen(entry) + 1) {
        if (_wcsnicmp(entry, L"TEMP=", 5) == 0) call.temp = entry + 5;
        if (_wcsnicmp(entry, L"TMP=", 4) == 0) call.tmp = entry + 4;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The call is recorded before launching, so it appears even when the launch fails or the
        // hook decides the outcome.
        m_startProcessCalls.push_back(call);
    }
    if (startProcess) return startProcess(call);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show;
    PROCESS_INFORMATION process = {};
    // CREATE_UNICODE_ENVIRONMENT is needed because the block was read above as wide strings. On
    // failure the call returns null.
    if (!::CreateProcessW(application, commandLine, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment,
                          folder, &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

BOOL FakePlatform::ShellExecuteEx(SHELLEXECUTEINFOW& execute)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shellExecuteCalls.push_back({execute.fMask, execute.lpVerb ? execute.lpVerb : L"",
                                       execute.lpFile ? execute.lpFile : L"",
                                       execute.lpParameters ? execute.lpParameters : L"",
                                       execute.lpDirectory ? execute.lpDirectory : L"", execute.nShow});
    }
    if (shellExecute) return shellExecute(execute);
    // With no hook, every shell execution fails as if the file had no associated program.
    execute.hInstApp = reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
    return FALSE;
}

// Starts a real process that ends at once with the given code, for example "cmd.exe /c exit 3" for
// 3, so code that waits on a process and reads its exit code can be tested. The caller owns the
// handle; null means the process could not be started.
HANDLE StartProcessEndingWith(DWORD exitCode)
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring program = std::wstring(system) + L"\\cmd.exe";
    std::wstring commandLine = L"cmd.exe /c exit " + std::to_wstring(exitCode);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &process))
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

HINSTANCE FakePlatform::LaunchShellVerb(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                        LPCWSTR directory, int show)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_shellVerbCalls.push_back({owner, verb ? verb : L"", file ? file : L"", parameters ? parameters : L"",
                                directory ? directory : L"", show});
    return reinterpret_cast<HINSTANCE>(shellVerbResult);
}

BOOL FakePlatform::EnableShutdownPrivilege()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_shutdownPrivilegeRequests;
    }
    ::SetLastError(shutdownPrivilegeSucceeds ? ERROR_SUCCESS : shutdownPrivilegeError);
    return shutdownPrivilegeSucceeds;
}

BOOL FakePlatform::ExitWindowsEx(UINT flags, DWORD reason)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_exitWindowsCalls.push_back({flags, reason});
    }
    if (exitWindowsSucceeds) return TRUE;
    ::SetLastError(exitWindowsError);
    return FALSE;
}

INT_PTR FakePlatform::RunModalDialog(CDialog& dialog) { return dialog.DoModal(); }

BOOL FakePlatform::QueryWindowsInstallerVersion(DWORD& major, DWORD& minor)
{
    // When no answer is set, it returns FALSE and leaves major and minor untouched, without
    // setting a last error.
    if (!windowsInstallerAnswers) return FALSE;
    major = windowsInstallerMajor;
    minor = windowsInstallerMinor;
    return TRUE;
}
