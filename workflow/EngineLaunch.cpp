#include "workflow/EngineLaunch.h"

#include "framework/Handle.h"
#include "framework/RegKey.h"
#include "framework/SystemFolders.h"
#include "platform/Platform.h"
#include "services/AdministratorRights.h"
#include "services/InstallerException.h"
#include "services/ProgramRun.h"

#include <shellapi.h>

#include <cwchar>

namespace {

// The default value of HKLM\Software\Classes\<name>\<subkey>; empty when it is missing.
CString MachineClassValue(const CString& name, LPCWSTR subkey = nullptr)
{
    CRegKey key;
    CString value;
    const LONG opened = subkey ? key.OpenPath(HKEY_LOCAL_MACHINE, {L"Software", L"Classes", name, subkey})
                               : key.OpenPath(HKEY_LOCAL_MACHINE, {L"Software", L"Classes", name});
    if (opened == ERROR_SUCCESS) key.QueryStringValue(nullptr, value);
    return value;
}

// A program path that begins with %SystemRoot% or %windir% (as registrations of the system's
// own handlers may), with that part taken from the system itself, never from the environment,
// which the user may change. Any other variable is left, and refused below.
CString WithSystemRoot(const CString& program)
{
    for (LPCWSTR variable : {L"%SystemRoot%", L"%windir%"}) {
        const int length = static_cast<int>(wcslen(variable));
        if (program.Left(length).CompareNoCase(variable) != 0) continue;
        const CString windows = GetWindowsFolder();
        return windows.IsEmpty() ? program : windows + program.Mid(length);
    }
    return program;
}

// The registered command's program, by its full path, and the arguments after it. A bare
// program name is System32's; a relative path, or one that needs the environment (which the
// user may change) beyond the Windows folder, is refused.
bool SplitCommand(CString command, CString& program, CString& arguments)
{
    while (command.Find(L' ') == 0) command = command.Mid(1);
    const bool quoted = command.Find(L'"') == 0;
    const int end = command.Find(quoted ? L'"' : L' ', quoted ? 1 : 0);
    if (quoted && end < 0) return false;
    program = quoted ? command.Mid(1, end - 1) : end < 0 ? command : command.Left(end);
    arguments = end < 0 ? CString() : command.Mid(end + 1);
    if (arguments.Find(L' ') == 0) arguments = arguments.Mid(1);
    program = WithSystemRoot(program);
    if (program.IsEmpty() || program.Find(L'%') >= 0) return false;

    if (program.Find(L'\\') < 0 && program.Find(L'/') < 0 && program.Find(L':') < 0) {
        const CString system = GetSystemFolder();
        if (system.IsEmpty()) return false;
        program = system + L"\\" + program;
        if (program.ReverseFind(L'.') < program.ReverseFind(L'\\')) program += L".exe";
        return true;
    }
    // A drive and a backslash, or a share: nothing that depends on a current folder.
    return program.Find(L":\\") == 1 || program.Find(L"\\\\") == 0;
}

// The shell's error value (32 or less) for a program that could not be started.
int ShellErrorOf(DWORD error)
{
    if (error == ERROR_BAD_EXE_FORMAT) return ERROR_BAD_FORMAT;
    return error <= 32 ? static_cast<int>(error) : 0;
}

[[noreturn]] void ReportCannotExecute(IInstallerUi& ui, int shellError)
{
    CString code;
    code.Format(L"Error code: %d", shellError);
    ui.SendEvent(L"Can not execute ClickOnce manifest", code);
    ThrowInstallerException(L"Can not execute ClickOnce manifest. Contact support.");
}

WorkerOutcome ReportExitCode(IInstallerUi& ui, DWORD exitCode)
{
    if (exitCode == 0) {
        ui.SendEvent(L"ClickOnce installer executed", L"Status: success");
        return WorkerOutcome::Succeeded;
    }
    CString status;
    status.Format(L"Status: error code: %d", static_cast<int>(exitCode));
    ui.SendEvent(L"ClickOnce installer executed", status);
    return WorkerOutcome::Failed;
}

// As a double click would: the shell, with whatever handler the user has.
WorkerOutcome OpenWithTheShell(IInstallerUi& ui, const CString& manifestPath, const CString& folder)
{
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_NOCLOSEPROCESS;
    execute.hwnd = ui.GetSafeHwnd();
    execute.lpVerb = L"open";
    execute.lpFile = manifestPath;
    execute.lpDirectory = folder;
    execute.nShow = SW_SHOW;
    if (!Platform().ShellExecuteEx(execute))
        ReportCannotExecute(ui, static_cast<int>(reinterpret_cast<INT_PTR>(execute.hInstApp)));
    if (!execute.hProcess) {
        ui.SendEvent(L"ClickOnce installer executed", L"Status: unknown");
        return WorkerOutcome::Succeeded;
    }
    const CHandle process(execute.hProcess);
    return ReportExitCode(ui, WaitForExitCode(process));
}

// The machine's registered handler, never the user's own.
WorkerOutcome StartTheMachineHandler(IInstallerUi& ui, const CString& manifestPath, const CString& folder)
{
    ProgramToRun engine;
    if (!FindMachineOpenCommand(L".application", manifestPath, engine.program, engine.arguments))
        ReportCannotExecute(ui, kNoAssociation);
    engine.folder = folder;
    engine.show = SW_SHOW;
    engine.asDesktopUser = true;
    DWORD exitCode = 0;
    if (!RunProgram(engine, exitCode)) ReportCannotExecute(ui, ShellErrorOf(::GetLastError()));
    return ReportExitCode(ui, exitCode);
}

}  // namespace

bool FindMachineOpenCommand(LPCWSTR extension, const CString& file, CString& program, CString& arguments)
{
    const CString type = MachineClassValue(extension);
    CString command = type.IsEmpty() ? CString() : MachineClassValue(type, L"shell\\open\\command");
    if (command.IsEmpty()) command = MachineClassValue(extension, L"shell\\open\\command");
    if (command.IsEmpty() || !SplitCommand(command, program, arguments)) return false;
    arguments.Replace(L"%1", file);
    arguments.Replace(L"%L", file);
    return true;
}

WorkerOutcome LaunchClickOnce(IInstallerUi& ui, const CString& manifestPath, const CString& folder)
{
    if (ui.IsCancelled()) return WorkerOutcome::Cancelled;
    return RunsElevated() ? StartTheMachineHandler(ui, manifestPath, folder)
                          : OpenWithTheShell(ui, manifestPath, folder);
}
