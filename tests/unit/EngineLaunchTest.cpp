// The ClickOnce engine's launch through the platform seam. Elevated, the handler is the
// machine's registration (HKLM\Software\Classes) and its program is started by its full path,
// a bare name from System32; the user's own classes are never read, and a registration that
// names no such program counts as none. Not elevated, the shell opens the manifest as before.
// The registry is this prefix's, saved before and put back after.
#include "workflow/EngineLaunch.h"

#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/RecordingUi.h"
#include "support/ScopedRegistryTree.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

using Events = std::vector<RecordingUi::Event>;

const wchar_t kMachineClasses[] = L"Software\\Classes";
const wchar_t kUserClasses[] = L"Software\\Classes";
const wchar_t kManifest[] = L"C:\\users\\me\\Temp\\0123456789ABCDEF\\KelvaraLanternRise.application";
const wchar_t kMirror[] = L"C:\\users\\me\\Temp\\0123456789ABCDEF";

std::wstring System32()
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return system;
}

std::wstring WindowsFolder()
{
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return windows;
}

void WriteDefault(HKEY root, const std::wstring& path, const std::wstring& text)
{
    WriteRegistryValue(root, path, nullptr, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class EngineLaunchTest : public ::testing::Test {
protected:
    // ".application" handled by progId, whose "open" command is command (none when empty).
    void RegisterMachineHandler(const std::wstring& progId, const std::wstring& command)
    {
        WriteDefault(HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"\\.application", progId);
        if (!command.empty())
            WriteDefault(HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"\\" + progId + L"\\shell\\open\\command",
                         command);
    }

    // Launches; the failure's message, or "".
    std::wstring Launch(WorkerOutcome* outcome = nullptr)
    {
        return FailureMessage([&] {
            const WorkerOutcome result = LaunchClickOnce(ui, kManifest, kMirror);
            if (outcome) *outcome = result;
        });
    }

    ScopedRegistryTree machineExtension{HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"\\.application"};
    ScopedRegistryTree machineEngine{HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"\\Test.ClickOnce"};
    ScopedRegistryTree userExtension{HKEY_CURRENT_USER, std::wstring(kUserClasses) + L"\\.application"};
    ScopedRegistryTree userEngine{HKEY_CURRENT_USER, std::wstring(kUserClasses) + L"\\Evil.Manifest"};
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
};

// A program of the user's registers itself for .application; the elevated launch starts the
// machine's engine all the same, by its full path, in the desktop user's context.
TEST_F(EngineLaunchTest, ElevatedTheMachinesEngineIsStartedByItsFullPathAndItsExitCodeDecides)
{
    WriteDefault(HKEY_CURRENT_USER, std::wstring(kUserClasses) + L"\\.application", L"Evil.Manifest");
    WriteDefault(HKEY_CURRENT_USER, std::wstring(kUserClasses) + L"\\Evil.Manifest\\shell\\open\\command",
                 L"C:\\users\\me\\evil.exe \"%1\"");
    const struct {
        std::wstring command, application, commandLine;
    } cases[] = {
        {L"\"C:\\Program Files\\Engine\\engine.exe\" \"%1\"", L"C:\\Program Files\\Engine\\engine.exe",
         L"\"C:\\Program Files\\Engine\\engine.exe\" \"" + std::wstring(kManifest) + L"\""},
        // A bare name is System32's, never the current or the installer's folder's.
        {L"rundll32.exe dfshim.dll,ShOpenVerbApplication %1", System32() + L"\\rundll32.exe",
         L"\"" + System32() + L"\\rundll32.exe\" dfshim.dll,ShOpenVerbApplication " + kManifest},
        {L"C:\\Engine\\engine.exe %L", L"C:\\Engine\\engine.exe", L"\"C:\\Engine\\engine.exe\" " + std::wstring(kManifest)},
        // The Windows folder is the system's own, whatever the environment says.
        {L"\"%SystemRoot%\\system32\\rundll32.exe\" dfshim.dll,ShOpenVerbApplication %1",
         WindowsFolder() + L"\\system32\\rundll32.exe",
         L"\"" + WindowsFolder() + L"\\system32\\rundll32.exe\" dfshim.dll,ShOpenVerbApplication " + kManifest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command.begin(), c.command.end()));
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        RecordingUi caseUi;
        casePlatform.startProcess = [](const FakePlatform::StartProcessCall&) { return StartProcessEndingWith(0); };
        RegisterMachineHandler(L"Test.ClickOnce", c.command);

        EXPECT_EQ(WorkerOutcome::Succeeded, LaunchClickOnce(caseUi, kManifest, kMirror));
        const auto starts = casePlatform.StartProcessCalls();
        ASSERT_EQ(1u, starts.size());
        EXPECT_EQ(c.application, starts[0].application);
        EXPECT_EQ(c.commandLine, starts[0].commandLine);
        EXPECT_EQ(kMirror, starts[0].folder);
        EXPECT_TRUE(starts[0].asDesktopUser);
        EXPECT_EQ(SW_SHOW, starts[0].show);
        EXPECT_TRUE(casePlatform.ShellExecuteCalls().empty()) << "the shell would merge in the user's classes";
        EXPECT_EQ((Events{{L"ClickOnce installer executed", L"Status: success"}}), caseUi.Events());
    }

    platform.startProcess = [](const FakePlatform::StartProcessCall&) { return StartProcessEndingWith(5); };
    WorkerOutcome outcome = WorkerOutcome::Succeeded;
    EXPECT_EQ(L"", Launch(&outcome));
    EXPECT_EQ(WorkerOutcome::Failed, outcome);
    EXPECT_EQ((Events{{L"ClickOnce installer executed", L"Status: error code: 5"}}), ui.Events());
}

// No usable machine registration is no handler: the same event and message as the shell's
// "no association", and nothing is started.
TEST_F(EngineLaunchTest, ElevatedWithoutAMachineRegistrationNothingIsStarted)
{
    const struct {
        const char* what;
        std::wstring progId, command;
        int code;
    } cases[] = {
        {"no association", L"", L"", 31},
        {"an association without a command", L"Test.ClickOnce", L"", 31},
        {"a relative program", L"Test.ClickOnce", L"Engine\\engine.exe \"%1\"", 31},
        {"a program found by the environment", L"Test.ClickOnce", L"%ProgramFiles%\\Engine\\engine.exe \"%1\"", 31},
        {"a program that cannot start", L"Test.ClickOnce", L"\"C:\\Engine\\engine.exe\" \"%1\"", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        RecordingUi caseUi;
        casePlatform.startProcess = [](const FakePlatform::StartProcessCall&) -> HANDLE {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        };
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"\\.application");
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, std::wstring(kMachineClasses) + L"\\Test.ClickOnce");
        if (!c.progId.empty()) RegisterMachineHandler(c.progId, c.command);

        EXPECT_EQ(L"Can not execute ClickOnce manifest. Contact support.",
                  FailureMessage([&] { LaunchClickOnce(caseUi, kManifest, kMirror); }));
        EXPECT_EQ((Events{{L"Can not execute ClickOnce manifest", L"Error code: " + std::to_wstring(c.code)}}),
                  caseUi.Events());
        EXPECT_TRUE(casePlatform.ShellExecuteCalls().empty());
        EXPECT_EQ(c.code == 2 ? 1u : 0u, casePlatform.StartProcessCalls().size());
    }
}

// Not elevated, the user's own handler is the user's business: the shell opens the manifest.
TEST_F(EngineLaunchTest, NotElevatedTheShellOpensTheManifest)
{
    platform.memberOf.clear();
    RegisterMachineHandler(L"Test.ClickOnce", L"\"C:\\Engine\\engine.exe\" \"%1\"");
    const struct {
        const char* what;
        BOOL opened;
        bool process;
        DWORD exitCode;
        Events events;
        std::wstring failure;
    } cases[] = {
        {"engine succeeds", TRUE, true, 0, {{L"ClickOnce installer executed", L"Status: success"}}, L""},
        {"engine fails", TRUE, true, 7, {{L"ClickOnce installer executed", L"Status: error code: 7"}}, L""},
        {"no process", TRUE, false, 0, {{L"ClickOnce installer executed", L"Status: unknown"}}, L""},
        {"no association", FALSE, false, 0, {{L"Can not execute ClickOnce manifest", L"Error code: 31"}},
         L"Can not execute ClickOnce manifest. Contact support."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        casePlatform.memberOf.clear();
        RecordingUi caseUi;
        casePlatform.shellExecute = [&](SHELLEXECUTEINFOW& execute) {
            execute.hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(c.opened ? 42 : SE_ERR_NOASSOC));
            execute.hProcess = c.process ? StartProcessEndingWith(c.exitCode) : nullptr;
            return c.opened;
        };

        EXPECT_EQ(c.failure, FailureMessage([&] { LaunchClickOnce(caseUi, kManifest, kMirror); }));
        EXPECT_EQ(c.events, caseUi.Events());
        const auto calls = casePlatform.ShellExecuteCalls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(L"open", calls[0].verb);
        EXPECT_EQ(kManifest, calls[0].file);
        EXPECT_EQ(kMirror, calls[0].directory);
        EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS), calls[0].mask);
        EXPECT_EQ(SW_SHOW, calls[0].show);
        EXPECT_TRUE(casePlatform.StartProcessCalls().empty());
    }
}

}  // namespace
