/*
 * Implements the operating-system seam with direct Windows calls and holds the pointer that
 * Platform() reads. Most CSystemPlatform methods pass straight to their Windows function; a few
 * add token handling, handle cleanup or care for the last error. StartProcess can first try the
 * shell's token through DesktopUserToken, then falls back to a plain CreateProcessW. The pointer
 * starts at the single static CSystemPlatform, and SetPlatformForTesting swaps it atomically.
 */
#include "platform/Platform.h"

#include "framework/Handle.h"
#include "framework/SystemDlls.h"
#include "framework/Wnd.h"

#include <atomic>
#include <ctime>
#include <shellapi.h>
#include <shlwapi.h>

#include <initializer_list>
#include <vector>

namespace {

// The shell's token, as a primary token for a new process, when the shell runs as the same
// account as the installer (a user whose administrator rights user account control filters);
// null otherwise: another account's programs could not read the installer's folders.
HANDLE DesktopUserToken()
{
    DWORD shellProcessId = 0;
    const HWND shell = ::GetShellWindow();
    // The token comes from the process that owns the shell window; with no shell window there is
    // nothing to start as, so the result is null.
    if (!shell || !::GetWindowThreadProcessId(shell, &shellProcessId) || !shellProcessId) return nullptr;
    const CHandle shellProcess(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellProcessId));
    HANDLE shellToken = nullptr, ownToken = nullptr;
    // Each handle gets its CHandle owner right after it opens, so every early return below closes
    // whatever was already opened.
    if (!shellProcess || !::OpenProcessToken(shellProcess, TOKEN_DUPLICATE | TOKEN_QUERY, &shellToken)) return nullptr;
    const CHandle shellTokenOwner(shellToken);
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &ownToken)) return nullptr;
    const CHandle ownTokenOwner(ownToken);

    // Each buffer fits the largest SID plus the TOKEN_USER header, so one GetTokenInformation call
    // per token is enough.
    std::vector<BYTE> shellUser(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)), ownUser(shellUser.size());
    DWORD size = 0;
    if (!::GetTokenInformation(shellToken, TokenUser, shellUser.data(), static_cast<DWORD>(shellUser.size()), &size) ||
        !::GetTokenInformation(ownToken, TokenUser, ownUser.data(), static_cast<DWORD>(ownUser.size()), &size) ||
        !::EqualSid(reinterpret_cast<TOKEN_USER*>(shellUser.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(ownUser.data())->User.Sid))
        return nullptr;

    HANDLE primary = nullptr;
    // CreateProcessWithTokenW needs a primary token; the caller owns the returned handle and must
    // close it.
    if (!::DuplicateTokenEx(shellToken, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                                            TOKEN_ADJUST_SESSIONID,
                            nullptr, SecurityImpersonation, TokenPrimary, &primary))
        return nullptr;
    return primary;
}

class CSystemPlatform final : public IPlatform {
public:
    HRESULT InitializeCom(DWORD coInit) override { return ::CoInitializeEx(nullptr, coInit); }
    void UninitializeCom() override { ::CoUninitialize(); }
    int64_t CurrentTime() override { return static_cast<int64_t>(::_time64(nullptr)); }
    void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
    bool SleepUnlessSignalled(DWORD milliseconds, HANDLE wakeA, HANDLE wakeB) override
    {
        HANDLE objects[2];
        DWORD count = 0;
        // Null handles are dropped so the wait gets only real objects: with wakeA null and wakeB
        // set, count is 1 and objects[0] is wakeB.
        for (HANDLE object : {wakeA, wakeB})
            if (object) objects[count++] = object;
        if (count == 0) {
            ::Sleep(milliseconds);
            return false;
        }
        // Results from WAIT_OBJECT_0 to WAIT_OBJECT_0 + count - 1 mean a handle woke the wait
        // early; a timeout, an abandoned object or a failure all lie at or above that bound and
        // give false.
        return ::WaitForMultipleObjects(count, objects, FALSE, milliseconds) < WAIT_OBJECT_0 + count;
    }
    int ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override
    {
        return ::MessageBoxW(owner, text, caption, type);
    }
    INT_PTR RunModalDialog(CDialog& dialog) override { return dialog.DoModal(); }

    DWORD ShowInternetErrorDialog(HWND owner, HINTERNET request, DWORD error, DWORD flags) override
    {
        return LateBound::InternetErrorDlg(owner, request, error, flags, nullptr);
    }

    BOOL QueryVersion(OSVERSIONINFOEXW& info) override
    {
        // OSVERSIONINFOEXW begins with the OSVERSIONINFOW fields, and the size field the caller
        // set tells GetVersionExW which layout to fill.
        return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
    }
    void QueryNativeSystemInfo(SYSTEM_INFO& info) override { ::GetNativeSystemInfo(&info); }
    void QuerySystemInfo(SYSTEM_INFO& info) override { ::GetSystemInfo(&info); }
    int QuerySystemMetrics(int index) override { return ::GetSystemMetrics(index); }
    BOOL QueryMemoryStatus(MEMORYSTATUSEX& status) override { return ::GlobalMemoryStatusEx(&status); }

    BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size) override
    {
        return ::CreateWellKnownSid(type, domainSid, sid, size);
    }
    BOOL CheckTokenMembership(PSID sid, BOOL* isMember) override
    {
        return ::CheckTokenMembership(nullptr, sid, isMember);
    }
    BOOL QueryElevationType(TOKEN_ELEVATION_TYPE& type) override
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_READ, &token)) return FALSE;
        DWORD returned = 0;
        // Writes straight into the caller's variable; the token is closed whatever the outcome.
        const BOOL ok = ::GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &returned);
        ::CloseHandle(token);
        return ok;
    }
    HINSTANCE LaunchShellVerb(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                           int show) override
    {
        return ::ShellExecuteW(owner, verb, file, parameters, directory, show);
    }
    BOOL EnableShutdownPrivilege() override
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
        TOKEN_PRIVILEGES privileges = {};
        ::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        // AdjustTokenPrivileges can succeed yet report ERROR_NOT_ALL_ASSIGNED when the privilege
        // is not held, so the last error decides the result. It is saved before CloseHandle can
        // overwrite it, then restored for the caller.
        const DWORD error = ::GetLastError();
        ::CloseHandle(token);
        ::SetLastError(error);
        return error == ERROR_SUCCESS;
    }
    BOOL ExitWindowsEx(UINT flags, DWORD reason) override { return ::ExitWindowsEx(flags, reason); }

    HANDLE StartProcess(LPCWSTR application, LPWSTR commandLine, LPVOID environment, LPCWSTR folder, WORD show,
                        bool asDesktopUser) override
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = show;
        PROCESS_INFORMATION process = {};
        BOOL started = FALSE;
        if (asDesktopUser) {
            // Windows Vista and later; where it fails the program starts as the installer.
            const CHandle token(DesktopUserToken());
            STARTUPINFOW onDesktop = startup;
            // The new process is placed on the default desktop of the interactive window station.
            onDesktop.lpDesktop = const_cast<LPWSTR>(L"winsta0\\default");
            // A null token skips this call and leaves started FALSE, so the plain CreateProcessW
            // below runs instead. That happens when the shell runs as another account or any token
            // step fails.
            started = token && LateBound::CreateProcessWithTokenW(token, 0, application, commandLine,
                                                                  CREATE_UNICODE_ENVIRONMENT, environment, folder,
                                                                  &onDesktop, &process);
        }
        if (!started)
            started = ::CreateProcessW(application, commandLine, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                       environment, folder, &startup, &process);
        if (!started) return nullptr;
        ::CloseHandle(process.hThread);
        return process.hProcess;
    }
    BOOL ShellExecuteEx(SHELLEXECUTEINFOW& execute) override { return ::ShellExecuteExW(&execute); }

    BOOL QueryWindowsInstallerVersion(DWORD& major, DWORD& minor) override
    {
        // From System32 only: a Msi.dll beside the installer (in a Downloads folder, say) must
        // never be the one loaded.
        HMODULE msi = LoadSystemLibrary(L"msi.dll");
        if (!msi) return FALSE;
        BOOL answered = FALSE;
        using GetVersion = HRESULT(CALLBACK*)(DLLVERSIONINFO*);
        if (auto getVersion = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(::GetProcAddress(msi, "DllGetVersion")))) {
            DLLVERSIONINFO info = {};
            info.cbSize = sizeof(info);
            // Only S_OK counts as an answer, and the library is freed on every path once it has
            // loaded.
            if (getVersion(&info) == S_OK) {
                major = info.dwMajorVersion;
                minor = info.dwMinorVersion;
                answered = TRUE;
            }
        }
        ::FreeLibrary(msi);
        return answered;
    }
};

// The single real implementation, static for the whole process, so the pointer's default value
// never dangles.
CSystemPlatform g_systemPlatform;
std::atomic<IPlatform*> g_platform{&g_systemPlatform};

}  // namespace

IPlatform& Platform() { return *g_platform.load(); }

// A null argument restores the real platform, so Platform() never dereferences null. The pointer
// is read and written atomically, but a fake must outlive every call made through it.
void SetPlatformForTesting(IPlatform* platform) { g_platform.store(platform ? platform : &g_systemPlatform); }
