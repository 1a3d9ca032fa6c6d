/*
 * Makes sure the installer runs with administrator rights and handles a restart that a
 * prerequisite asks for. A member of the administrators group proceeds. On version code 60 and up,
 * a user with a linked token gets a new instance started with the "runas" verb. Anyone else is
 * shown a message box. Every outcome that stops the run returns Stop rather than throwing, while a
 * failed membership test or a failed restart throws. The restart path writes a RunOnce entry, asks
 * the user, enables the shutdown privilege and asks Windows to reboot, reporting each step as an
 * event.
 */
#include "workflow/Elevation.h"

#include "framework/RegKey.h"
#include "platform/Platform.h"
#include "services/AdministratorRights.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"
#include "services/StringIds.h"

namespace {

// The running executable's full path; false when it does not fit the system's path limit.
bool GetExecutablePath(CString& path)
{
    // When the path is longer than MAX_PATH, GetModuleFileNameW truncates it and sets an error.
    // Clearing the last error first means only this call's error is tested.
    wchar_t buffer[MAX_PATH] = {};
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetModuleFileNameW(::GetModuleHandleW(nullptr), buffer, MAX_PATH);
    if (length == 0 || ::GetLastError() != ERROR_SUCCESS) return false;
    // The returned length excludes the terminating null.
    path = CString(buffer, static_cast<int>(length));
    return true;
}

// HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce, "Lantern Rise": the executable's
// path in quotes. Without them Windows would take a path with spaces for a program and its
// arguments, and might run another program at the next sign-in.
bool RegisterRunOnce()
{
    CRegKey key;
    // Only the right to set a value is requested.
    if (key.OpenPath(HKEY_CURRENT_USER, {L"Software", L"Microsoft", L"Windows", L"CurrentVersion", L"RunOnce"},
                     KEY_SET_VALUE) != ERROR_SUCCESS)
        return false;

    CString path;
    if (!GetExecutablePath(path)) return false;
    const CString command = L"\"" + path + L"\"";
    return key.SetStringValue(kProductName, command) == ERROR_SUCCESS;
}

void ReportRebootFailure(IInstallerUi& ui)
{
    CString code;
    // Reads the error of the call that just failed, so it must run before any other call changes
    // the last error.
    code.Format(L"Error code: %d", static_cast<int>(::GetLastError()));
    ui.SendEvent(L"Reboot initiation failed", code);
}

}  // namespace

AdministratorCheck EnsureAdministrator(IInstallerUi& ui, int versionCode)
{
    switch (CheckAdministratorsMembership()) {
    case AdministratorsMembership::Member: return AdministratorCheck::Proceed;
    case AdministratorsMembership::NoSid: ThrowInstallerException(L"Can not get administrators group SID.");
    case AdministratorsMembership::CheckFailed:
        ThrowInstallerException(L"Can not check if current user is member of administrators group.");
    case AdministratorsMembership::NotMember: break;
    }
    // A cancelled run neither prompts for elevation nor shows the message.
    if (ui.IsCancelled()) return AdministratorCheck::Stop;

    // On 61 with a linked token, the installer restarts elevated; on 51, or without a linked
    // token, the user is shown the message.
    if (versionCode >= 60 && HasLinkedToken()) {
        // An administrator whose rights user account control filters: a new, elevated
        // instance starts from the beginning.
        CString path;
        if (!GetExecutablePath(path)) ThrowInstallerException(L"Can not restart installer as administrator.");
        const auto result = reinterpret_cast<INT_PTR>(Platform().LaunchShellVerb(nullptr, L"runas", path, nullptr,
                                                                                 nullptr, SW_SHOW));
        // As with ShellExecute, a returned value of 32 or less means the launch failed.
        if (result <= 32) ThrowInstallerException(L"Can not restart installer as administrator.");
        ui.SendEvent(L"Restarting as administrator");
        // This instance stops, and the elevated instance does the installation.
        return AdministratorCheck::Stop;
    }

    ui.SendEvent(L"Administrative privileges are required");
    CString text;
    text.Format(L"You must have administrator privileges to install %s %s. Sign in as administrator and run this "
                L"installer again or contact your administrator and ask him to install this software.",
                kCompanyName, kProductName);
    CString caption;
    caption.Format(IDS_WINDOW_TITLE_FORMAT, kCompanyName, kProductName);
    ui.ShowMessageBox(text, caption, MB_OK | MB_ICONERROR);
    return AdministratorCheck::Stop;
}

bool HasLinkedToken()
{
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    // A failed query leaves the type at the default, so it counts as having no linked token.
    return Platform().QueryElevationType(type) && type != TokenElevationTypeDefault;
}

void HandleRestartRequest(IInstallerUi& ui)
{
    if (ui.IsCancelled()) return;   // nothing is written or asked once the user has cancelled
    ui.SendEvent(L"Restart is required");
    // Registered before the question, so the entry stays even when the user declines and restarts
    // later.
    const bool registered = RegisterRunOnce();

    CString prompt;
    prompt.Format(L"Restart is required to finish %s %s installation. After restart, please run %s %s installer "
                  L"again. Do you want to restart computer now?",
                  kCompanyName, kProductName, kCompanyName, kProductName);
    ui.SendEvent(registered ? L"Autorun registration succeeded" : L"Autorun registration failed");

    if (ui.ShowMessageBox(prompt, kProductName, MB_YESNO | MB_ICONINFORMATION) != IDYES) {
        ui.SendEvent(L"User cancelled reboot");
        return;
    }
    // Tested again because the user may have cancelled while the box was open.
    if (ui.IsCancelled()) return;
    // ExitWindowsEx with EWX_REBOOT needs the shutdown privilege to be enabled in the process
    // token.
    if (!Platform().EnableShutdownPrivilege()) {
        ReportRebootFailure(ui);
        return;
    }
    if (!Platform().ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_FLAG_PLANNED | SHTDN_REASON_MAJOR_SOFTWARE |
                                                  SHTDN_REASON_MINOR_UPGRADE)) {
        ReportRebootFailure(ui);
        return;
    }
    // ExitWindowsEx only starts the restart, which goes on after this call has returned.
    ui.SendEvent(L"Reboot initiated");
}
