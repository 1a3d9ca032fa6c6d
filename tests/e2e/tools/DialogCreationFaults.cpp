// Linked into FetchwrightDialogFaults only (tests/e2e/CMakeLists.txt), never into the installer
// users download: before the installer's own code runs, it puts a platform in front of the
// system's that makes the first N creations of the installer dialog fail as a dialog box that
// cannot be created fails (-1, the thread's last error ERROR_INVALID_WINDOW_HANDLE), N from the
// environment variable FETCHWRIGHT_TEST_DIALOG_FAILURES (0 when unset). Everything else goes to
// the system unchanged.
#include "framework/Wnd.h"
#include "platform/Platform.h"

#include <cwchar>

namespace {

class DialogCreationFaults final : public IPlatform {
public:
    DialogCreationFaults() : m_system(Platform())
    {
        wchar_t value[16] = {};
        if (::GetEnvironmentVariableW(L"FETCHWRIGHT_TEST_DIALOG_FAILURES", value, 16) > 0)
            m_failuresLeft = static_cast<int>(std::wcstol(value, nullptr, 10));
        SetPlatformForTesting(this);
    }

    INT_PTR RunModalDialog(CDialog& dialog) override
    {
        if (m_failuresLeft <= 0) return m_system.RunModalDialog(dialog);
        --m_failuresLeft;
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }

    HRESULT InitializeCom(DWORD coInit) override { return m_system.InitializeCom(coInit); }
    void UninitializeCom() override { m_system.UninitializeCom(); }
    int64_t CurrentTime() override { return m_system.CurrentTime(); }
    void Sleep(DWORD milliseconds) override { m_system.Sleep(milliseconds); }
    bool SleepUnlessSignalled(DWORD milliseconds, HANDLE wakeA, HANDLE wakeB) override
    {
        return m_system.SleepUnlessSignalled(milliseconds, wakeA, wakeB);
    }
    int ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override
    {
        return m_system.ShowMessageBox(owner, text, caption, type);
    }
    DWORD ShowInternetErrorDialog(HWND owner, HINTERNET request, DWORD error, DWORD flags) override
    {
        return m_system.ShowInternetErrorDialog(owner, request, error, flags);
    }
    BOOL QueryVersion(OSVERSIONINFOEXW& info) override { return m_system.QueryVersion(info); }
    void QueryNativeSystemInfo(SYSTEM_INFO& info) override { m_system.QueryNativeSystemInfo(info); }
    void QuerySystemInfo(SYSTEM_INFO& info) override { m_system.QuerySystemInfo(info); }
    int QuerySystemMetrics(int index) override { return m_system.QuerySystemMetrics(index); }
    BOOL QueryMemoryStatus(MEMORYSTATUSEX& status) override { return m_system.QueryMemoryStatus(status); }
    BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size) override
    {
        return m_system.CreateWellKnownSid(type, domainSid, sid, size);
    }
    BOOL CheckTokenMembership(PSID sid, BOOL* isMember) override
    {
        return m_system.CheckTokenMembership(sid, isMember);
    }
    BOOL QueryElevationType(TOKEN_ELEVATION_TYPE& type) override { return m_system.QueryElevationType(type); }
    HINSTANCE LaunchShellVerb(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                              int show) override
    {
        return m_system.LaunchShellVerb(owner, verb, file, parameters, directory, show);
    }
    BOOL EnableShutdownPrivilege() override { return m_system.EnableShutdownPrivilege(); }
    BOOL ExitWindowsEx(UINT flags, DWORD reason) override { return m_system.ExitWindowsEx(flags, reason); }
    HANDLE StartProcess(LPCWSTR application, LPWSTR commandLine, LPVOID environment, LPCWSTR folder, WORD show,
                        bool asDesktopUser) override
    {
        return m_system.StartProcess(application, commandLine, environment, folder, show, asDesktopUser);
    }
    BOOL ShellExecuteEx(SHELLEXECUTEINFOW& execute) override { return m_system.ShellExecuteEx(execute); }
    BOOL QueryWindowsInstallerVersion(DWORD& major, DWORD& minor) override
    {
        return m_system.QueryWindowsInstallerVersion(major, minor);
    }

private:
    IPlatform& m_system;
    int m_failuresLeft = 0;
};

// A static object of this build: in place before wWinMain, and so before the application object
// runs its dialog.
DialogCreationFaults g_faults;

}  // namespace
