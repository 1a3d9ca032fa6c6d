// The seam over the operating-system calls that tests must control: COM start-up, the
// clock, sleeping, message boxes and the proxy's login prompt, the modal dialog, the version,
// processor and memory records, the Windows Installer version, token membership and elevation,
// the elevated restart, the computer restart, and the start of other programs (prerequisite
// packages, the ClickOnce engine). Production code calls Platform(); unit tests install a fake with
// SetPlatformForTesting.
#pragma once

#include "framework/Afx.h"

#include <shellapi.h>
#include <wininet.h>

#include <cstdint>

class CDialog;

class IPlatform {
public:
    virtual ~IPlatform() = default;

    // CoInitializeEx(nullptr, coInit) on the calling thread.
    virtual HRESULT InitializeCom(DWORD coInit) = 0;
    // CoUninitialize, once for every successful InitializeCom.
    virtual void UninitializeCom() = 0;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual int64_t CurrentTime() = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    // Sleeps, but wakes as soon as one of the two objects is signalled (a null one is never);
    // true when it woke early.
    virtual bool SleepUnlessSignalled(DWORD milliseconds, HANDLE wakeA, HANDLE wakeB) = 0;
    // MessageBoxW: the button the user chose.
    virtual int ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) = 0;
    // InternetErrorDlg: Windows' own dialog for a WinINet error on a request (the proxy's login
    // prompt for ERROR_INTERNET_INCORRECT_PASSWORD); ERROR_INTERNET_FORCE_RETRY when the user gave
    // what it asked for and the request is to be sent again, ERROR_CANCELLED on Cancel.
    virtual DWORD ShowInternetErrorDialog(HWND owner, HINTERNET request, DWORD error, DWORD flags) = 0;
    // The dialog's DoModal: its result, or -1 with the thread's last error set when the dialog
    // box cannot be created.
    virtual INT_PTR RunModalDialog(CDialog& dialog) = 0;

    // GetVersionExW into a record whose size field the caller has set.
    virtual BOOL QueryVersion(OSVERSIONINFOEXW& info) = 0;
    virtual void QueryNativeSystemInfo(SYSTEM_INFO& info) = 0;
    virtual void QuerySystemInfo(SYSTEM_INFO& info) = 0;
    virtual int QuerySystemMetrics(int index) = 0;
    // GlobalMemoryStatusEx into a record whose length field the caller has set.
    virtual BOOL QueryMemoryStatus(MEMORYSTATUSEX& status) = 0;

    virtual BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* size) = 0;
    // CheckTokenMembership with the caller's own token.
    virtual BOOL CheckTokenMembership(PSID sid, BOOL* isMember) = 0;
    // The elevation type of the process token; FALSE when the token cannot be opened or asked.
    virtual BOOL QueryElevationType(TOKEN_ELEVATION_TYPE& type) = 0;
    // ShellExecuteW for the elevated restart of the installer ("runas").
    virtual HINSTANCE LaunchShellVerb(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                   LPCWSTR directory, int show) = 0;
    // Enables SeShutdownPrivilege on the process token; FALSE with the thread's last error set
    // when it cannot.
    virtual BOOL EnableShutdownPrivilege() = 0;
    virtual BOOL ExitWindowsEx(UINT flags, DWORD reason) = 0;

    // CreateProcessW of application (a full path) with commandLine (a writable buffer, the
    // program's quoted path first), an environment block as CreateProcessW takes it with
    // CREATE_UNICODE_ENVIRONMENT (null: the installer's own), the working folder and the show
    // state. asDesktopUser: in the desktop user's own context (the shell's token, not elevated)
    // when the shell runs as the same account; started as the installer is where there is none.
    // The process handle, or null with the thread's last error set.
    virtual HANDLE StartProcess(LPCWSTR application, LPWSTR commandLine, LPVOID environment, LPCWSTR folder,
                                WORD show, bool asDesktopUser) = 0;
    // ShellExecuteExW.
    virtual BOOL ShellExecuteEx(SHELLEXECUTEINFOW& execute) = 0;

    // The version of the Windows Installer engine, as DllGetVersion of System32's Msi.dll
    // reports it; FALSE when the library or its version function is missing or the call fails.
    virtual BOOL QueryWindowsInstallerVersion(DWORD& major, DWORD& minor) = 0;
};

IPlatform& Platform();

// Installs a replacement (a test fake); nullptr restores the real system.
void SetPlatformForTesting(IPlatform* platform);
