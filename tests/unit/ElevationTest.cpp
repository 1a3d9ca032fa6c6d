// Administrator rights and the restart dialogue, with the token, the shell and the restart
// through the fake platform and the RunOnce value written to this prefix's registry (saved
// before, put back after).
#include "workflow/Elevation.h"

#include "services/InstallerException.h"
#include "services/RunCancellation.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/RecordingUi.h"
#include "support/ScopedRegistryTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Events = std::vector<RecordingUi::Event>;

// RunOnce key under HKEY_CURRENT_USER, where the restart request is expected to write the value
// "Lantern Rise".
const wchar_t kRunOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t kAdministratorText[] =
    L"You must have administrator privileges to install Kelvara Lantern Rise. Sign in as administrator and run this "
    L"installer again or contact your administrator and ask him to install this software.";
const wchar_t kRestartPrompt[] =
    L"Restart is required to finish Kelvara Lantern Rise installation. After restart, please run Kelvara Lantern Rise "
    L"installer again. Do you want to restart computer now?";
// The reason that ExitWindowsEx is expected to receive together with EWX_REBOOT.
constexpr DWORD kPlannedUpgradeReason = 0x80030003;

// Path of the running test executable. Both the runas restart and the RunOnce value are expected
// to name it.
std::wstring ExecutablePath()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// installed is declared after platform, so the fake is built before it is installed and
// uninstalled before it is destroyed.
class ElevationTest : public ::testing::Test {
protected:

    // The result, or the failure's message.
    std::wstring Ensure(int versionCode, AdministratorCheck* result = nullptr)
    {
        // result is written only when EnsureAdministrator returns. After a throw it keeps the
        // caller's value.
        return FailureMessage([&] {
            const AdministratorCheck check = EnsureAdministrator(ui, versionCode);
            if (result) *result = check;
        });
    }

    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
};

// Members of Administrators (S-1-5-32-544) proceed. A non-member with a limited token restarts
// through runas on version codes 60 and 61. A limited token on 52, a default token, or an
// unreadable elevation type gets an error box. Each case builds its own fake and UI, so calls
// recorded in one case do not mix into the next.
TEST_F(ElevationTest, WhoMayProceedWhoIsElevatedAndWhoIsTold)
{
    enum class Outcome { Proceeds, Elevates, IsTold };
    struct Case {
        const char* what;
        bool member;
        TOKEN_ELEVATION_TYPE type;
        BOOL typeAnswers;
        int versionCode;
        Outcome outcome;
    };
    const Case cases[] = {
        {"an administrator on XP", true, TokenElevationTypeDefault, TRUE, 51, Outcome::Proceeds},
        {"an elevated administrator on Windows 7", true, TokenElevationTypeFull, TRUE, 61, Outcome::Proceeds},
        {"an administrator under UAC on Windows 7", false, TokenElevationTypeLimited, TRUE, 61, Outcome::Elevates},
        {"an administrator under UAC on Vista", false, TokenElevationTypeLimited, TRUE, 60, Outcome::Elevates},
        {"a limited token on XP", false, TokenElevationTypeLimited, TRUE, 52, Outcome::IsTold},
        {"a standard user on Windows 7", false, TokenElevationTypeDefault, TRUE, 61, Outcome::IsTold},
        {"an unreadable elevation type", false, TokenElevationTypeLimited, FALSE, 61, Outcome::IsTold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        RecordingUi caseUi;
        // Clearing memberOf makes the token a member of no group. Left alone, the fake counts as
        // an administrator, as the Proceeds cases rely on.
        if (!c.member) casePlatform.memberOf.clear();
        casePlatform.elevationType = c.type;
        casePlatform.elevationQuerySucceeds = c.typeAnswers;

        // Elevating and being told both return Stop: this run does not go on to install.
        EXPECT_EQ(c.outcome == Outcome::Proceeds ? AdministratorCheck::Proceed : AdministratorCheck::Stop,
                  EnsureAdministrator(caseUi, c.versionCode));
        // Every case checks membership exactly once, and only for the Administrators group SID.
        EXPECT_EQ(std::vector<std::wstring>{L"S-1-5-32-544"}, casePlatform.MembershipChecks());

        const auto verbs = casePlatform.ShellVerbCalls();
        const auto boxes = caseUi.Boxes();
        switch (c.outcome) {
        case Outcome::Proceeds:
            EXPECT_TRUE(caseUi.Events().empty());
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(verbs.empty());
            break;
        case Outcome::Elevates:
            EXPECT_EQ((Events{{L"Restarting as administrator", L""}}), caseUi.Events());
            EXPECT_TRUE(boxes.empty());
            ASSERT_EQ(1u, verbs.size());
            // The runas call has no owner window, no parameters and no directory, and is shown
            // normally.
            EXPECT_EQ(nullptr, verbs[0].owner);
            EXPECT_EQ(L"runas", verbs[0].verb);
            EXPECT_EQ(ExecutablePath(), verbs[0].file);
            EXPECT_EQ(L"", verbs[0].parameters);
            EXPECT_EQ(L"", verbs[0].directory);
            EXPECT_EQ(SW_SHOW, verbs[0].show);
            break;
        case Outcome::IsTold:
            EXPECT_EQ((Events{{L"Administrative privileges are required", L""}}), caseUi.Events());
            EXPECT_TRUE(verbs.empty());
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(kAdministratorText, boxes[0].text);
            EXPECT_EQ(L"Kelvara Lantern Rise Installer", boxes[0].caption);
            EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), boxes[0].type);
            break;
        }
    }
}

// The shell's error values are 32 and below: the elevation prompt was declined or failed.
TEST_F(ElevationTest, AShellResultOf32OrLessIsAFailedRestart)
{
    // Forces the elevation path. Shell results from 0 to 32 throw before any event or box is
    // recorded, while 33, the first success, returns Stop after the restarting event.
    platform.memberOf.clear();
    platform.elevationType = TokenElevationTypeLimited;
    for (const INT_PTR shellResult : {0, 2, 5, 31, 32}) {
        SCOPED_TRACE(shellResult);
        platform.shellVerbResult = shellResult;
        EXPECT_EQ(L"Can not restart installer as administrator.", Ensure(61));
    }
    EXPECT_TRUE(ui.Events().empty());
    EXPECT_TRUE(ui.Boxes().empty());

    platform.shellVerbResult = 33;
    // result starts as Proceed, so finding Stop proves Ensure wrote it.
    AdministratorCheck result = AdministratorCheck::Proceed;
    EXPECT_EQ(L"", Ensure(61, &result));
    EXPECT_EQ(AdministratorCheck::Stop, result);
    EXPECT_EQ((Events{{L"Restarting as administrator", L""}}), ui.Events());
}

TEST_F(ElevationTest, FailedRightsTestsThrowTheirMessages)
{
    // A failed SID creation throws before any membership check. A failed check throws its own
    // message. Neither failure shows UI or calls the shell.
    platform.createSidSucceeds = FALSE;
    EXPECT_EQ(L"Can not get administrators group SID.", Ensure(61));
    EXPECT_TRUE(platform.MembershipChecks().empty());

    platform.createSidSucceeds = TRUE;
    platform.membershipCheckSucceeds = FALSE;
    EXPECT_EQ(L"Can not check if current user is member of administrators group.", Ensure(61));

    EXPECT_TRUE(ui.Events().empty());
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_TRUE(platform.ShellVerbCalls().empty());
}

class RestartRequestTest : public ElevationTest {
protected:
    // Creates the RunOnce key, so the installer's registration has a key to write into.
    void SetUp() override { CreateRegistryKey(HKEY_CURRENT_USER, kRunOnceKey); }

    bool ReadRunOnce(ScopedRegistryTree::Value& value) const
    {
        // Reads the value the restart request writes under the name "Lantern Rise".
        return ReadRegistryValue(HKEY_CURRENT_USER, kRunOnceKey, L"Lantern Rise", value);
    }

    // Wine's fresh prefix has no RunOnce key; whatever the test leaves is removed again.
    const ScopedRegistryTree runOnce{HKEY_CURRENT_USER, kRunOnceKey};
};

// The registration event comes before the reboot. The shutdown privilege is requested once, before
// a single ExitWindowsEx with EWX_REBOOT.
TEST_F(RestartRequestTest, YesRegistersTheInstallerQuotedAndRestartsTheComputer)
{
    ui.QueueAnswer(IDYES);
    HandleRestartRequest(ui);

    EXPECT_EQ((Events{{L"Restart is required", L""},
                      {L"Autorun registration succeeded", L""},
                      {L"Reboot initiated", L""}}),
              ui.Events());
    const auto boxes = ui.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(kRestartPrompt, boxes[0].text);
    EXPECT_EQ(L"Lantern Rise", boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION), boxes[0].type);
    EXPECT_EQ(1, platform.ShutdownPrivilegeRequests());
    const auto exits = platform.ExitWindowsCalls();
    ASSERT_EQ(1u, exits.size());
    EXPECT_EQ(static_cast<UINT>(EWX_REBOOT), exits[0].flags);
    EXPECT_EQ(kPlannedUpgradeReason, exits[0].reason);

    // A path with spaces must not be taken for a program and its arguments at the next sign-in.
    ScopedRegistryTree::Value value;
    ASSERT_TRUE(ReadRunOnce(value));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), value.type);
    const std::wstring quoted = L"\"" + ExecutablePath() + L"\"";
    // The data is the path plus two quotes and a terminating null. A 40-character path, for
    // example, gives 43 wchar_t, which is 86 bytes.
    ASSERT_EQ((ExecutablePath().size() + 3) * sizeof(wchar_t), value.bytes.size());
    EXPECT_EQ(quoted + L'\0', std::wstring(reinterpret_cast<const wchar_t*>(value.bytes.data()),
                                           value.bytes.size() / sizeof(wchar_t)));
}

// The error code of the failing step goes into the event's data. A failed privilege request stops
// before ExitWindowsEx, so that case expects no exit call.
TEST_F(RestartRequestTest, AFailedRestartIsReportedWithItsErrorCode)
{
    struct Case {
        const char* what;
        BOOL privilege;
        BOOL exits;
        const wchar_t* data;
        size_t exitCalls;
    };
    const Case cases[] = {
        {"no shutdown privilege", FALSE, TRUE, L"Error code: 1300", 0},
        {"ExitWindowsEx fails", TRUE, FALSE, L"Error code: 1314", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        RecordingUi caseUi;
        casePlatform.shutdownPrivilegeSucceeds = c.privilege;
        casePlatform.exitWindowsSucceeds = c.exits;
        caseUi.QueueAnswer(IDYES);

        HandleRestartRequest(caseUi);
        EXPECT_EQ((Events{{L"Restart is required", L""},
                          {L"Autorun registration succeeded", L""},
                          {L"Reboot initiation failed", c.data}}),
                  caseUi.Events());
        // Failure is reported through events only, never through a second box.
        EXPECT_EQ(1u, caseUi.Boxes().size()) << "the prompt only";
        EXPECT_EQ(c.exitCalls, casePlatform.ExitWindowsCalls().size());
    }
}

// The RunOnce value written before the prompt stays after No, but no privilege is requested and no
// restart is made.
TEST_F(RestartRequestTest, NoLeavesTheRegistrationAndRestartsNothing)
{
    ui.QueueAnswer(IDNO);
    HandleRestartRequest(ui);

    EXPECT_EQ((Events{{L"Restart is required", L""},
                      {L"Autorun registration succeeded", L""},
                      {L"User cancelled reboot", L""}}),
              ui.Events());
    EXPECT_EQ(0, platform.ShutdownPrivilegeRequests());
    EXPECT_TRUE(platform.ExitWindowsCalls().empty());
    ScopedRegistryTree::Value value;
    EXPECT_TRUE(ReadRunOnce(value));
}

// Deleting the key makes the write fail. The failure becomes an event, and the user is still asked
// about restarting.
TEST_F(RestartRequestTest, WithoutARunOnceKeyTheRegistrationFailsAndThePromptStillComes)
{
    DeleteRegistryTree(HKEY_CURRENT_USER, kRunOnceKey);
    ui.QueueAnswer(IDNO);
    HandleRestartRequest(ui);

    EXPECT_EQ((Events{{L"Restart is required", L""},
                      {L"Autorun registration failed", L""},
                      {L"User cancelled reboot", L""}}),
              ui.Events());
    const auto boxes = ui.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(kRestartPrompt, boxes[0].text);
    ScopedRegistryTree::Value value;
    EXPECT_FALSE(ReadRunOnce(value));
}

// Cancelling before the call means neither registration nor restart happens, even with Yes queued.
TEST_F(RestartRequestTest, AfterCancelNothingIsRegisteredOrRestarted)
{
    CancelRun();
    ui.QueueAnswer(IDYES);
    HandleRestartRequest(ui);

    ScopedRegistryTree::Value value;
    EXPECT_FALSE(ReadRunOnce(value));
    EXPECT_EQ(0, platform.ShutdownPrivilegeRequests());
    EXPECT_TRUE(platform.ExitWindowsCalls().empty());
}

}  // namespace
