// The prerequisite stage over scripted prerequisites: what it checks, downloads and installs,
// in which order, what the dialog shows and reports, and where it stops.
#include "workflow/PrerequisiteStage.h"

#include "services/InstallerException.h"
#include "services/ServerAddresses.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/RecordingUi.h"
#include "support/ScopedRegistryTree.h"
#include "support/ScriptedPrerequisite.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Events = std::vector<RecordingUi::Event>;
using Texts = std::vector<std::wstring>;
using Positions = std::vector<int>;

// A script whose prerequisite reports itself already installed.
PrerequisiteScript Installed()
{
    PrerequisiteScript script;
    script.installed = true;
    return script;
}

// The default script, which these tests use for a prerequisite that is not installed and that,
// left unchanged, downloads and installs without failure.
PrerequisiteScript Missing() { return PrerequisiteScript(); }

// Two events per prerequisite, the check and its outcome: {L"A", true} gives ("Checking
// prerequisite", "A") then ("Prerequisite is already installed", "A").
Events CheckEvents(std::initializer_list<std::pair<const wchar_t*, bool>> checks)
{
    Events events;
    for (const auto& check : checks) {
        events.emplace_back(L"Checking prerequisite", check.first);
        events.emplace_back(check.second ? L"Prerequisite is already installed" : L"Prerequisite requires installation",
                            check.first);
    }
    return events;
}

// Joins the expected event groups in the order given.
Events Concatenated(std::initializer_list<Events> parts)
{
    Events all;
    for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class PrerequisiteStageTest : public ::testing::Test {
protected:
    // Runs the stage over prerequisites A, B, C, ... with these scripts; the thrown message, if any.
    std::wstring Run(std::initializer_list<PrerequisiteScript> scripts)
    {
        PrerequisiteList list;
        // Each script gets the next single-letter name by incrementing name[0]: A, B, C.
        wchar_t name[] = L"A";
        for (const PrerequisiteScript& script : scripts) {
            list.push_back(std::make_unique<ScriptedPrerequisite>(name, script, log));
            ++name[0];
        }
        // The list is moved into the stage, which from then on owns the prerequisites and destroys
        // them. If the stage throws, result keeps its default of Stopped.
        return FailureMessage([&] { result = RunPrerequisiteStage(ui, 61, std::move(list)); });
    }

    // The calls on the prerequisites, in order, without their destruction.
    Texts Calls() const
    {
        Texts calls;
        // Entries starting with '~' mark a prerequisite's destruction and are left out here.
        for (const std::wstring& entry : *log)
            if (entry[0] != L'~') calls.push_back(entry);
        return calls;
    }
    size_t Destroyed() const
    {
        size_t count = 0;
        for (const std::wstring& entry : *log) count += entry[0] == L'~';
        return count;
    }

    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    // Shared so that the log outlives the prerequisites, which the stage destroys and which still
    // write to it when destroyed.
    std::shared_ptr<ScriptedPrerequisite::Log> log = std::make_shared<ScriptedPrerequisite::Log>();
    PrerequisiteStageResult result = PrerequisiteStageResult::Stopped;
};

// With nothing missing, no membership check is made, so rights are never asked for. Each of three
// checks moves the bar by 100/3 rounded up: 34, then 67, then 100.
TEST_F(PrerequisiteStageTest, AllInstalledIsSettledWithoutAskingForRights)
{
    EXPECT_EQ(L"", Run({Installed(), Installed(), Installed()}));

    EXPECT_EQ(PrerequisiteStageResult::Settled, result);
    EXPECT_EQ(Concatenated({CheckEvents({{L"A", true}, {L"B", true}, {L"C", true}}),
                            {{L"All prerequisites are already installed", L""}}}),
              ui.Events());
    EXPECT_EQ((Texts{L"Checking prerequisites (1 of 3)...", L"Checking prerequisites (2 of 3)...",
                     L"Checking prerequisites (3 of 3)..."}),
              ui.Texts(DialogControl::CheckText));
    EXPECT_EQ((Positions{0, 34, 67, 100}), ui.Positions(DialogControl::CheckProgress));
    EXPECT_TRUE(platform.MembershipChecks().empty());
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_FALSE(ui.IsShown(DialogControl::PrereqDownloadText));
    EXPECT_FALSE(ui.IsShown(DialogControl::PrereqInstallText));
    EXPECT_EQ((Texts{L"IsInstalled A", L"IsInstalled B", L"IsInstalled C"}), Calls());
    EXPECT_EQ(3u, Destroyed());
}

// Every download comes before the first installation; progress moves each bar within the
// prerequisite's share, and never back (B's file starts over after 500 bytes).
TEST_F(PrerequisiteStageTest, TwoMissingAreDownloadedThenInstalledWithTheirLabelsAndBars)
{
    PrerequisiteScript b = Missing();
    b.downloadProgress = {{1000, 500}, {1000, 200}, {1000, 700}};
    PrerequisiteScript c = Missing();
    c.downloadProgress = {{2000, 1000}};
    c.installProgress = {50};

    EXPECT_EQ(L"", Run({Installed(), b, c}));
    EXPECT_EQ(PrerequisiteStageResult::Settled, result);
    EXPECT_EQ((Texts{L"IsInstalled A", L"IsInstalled B", L"IsInstalled C", L"Download B", L"Download C",
                     L"Install B", L"Install C"}),
              Calls());
    EXPECT_EQ(3u, Destroyed());
    EXPECT_EQ(Concatenated({CheckEvents({{L"A", true}, {L"B", false}, {L"C", false}}),
                            {{L"Downloading prerequisite", L"B"},
                             {L"Prerequisite download succeeded", L"B"},
                             {L"Downloading prerequisite", L"C"},
                             {L"Prerequisite download succeeded", L"C"},
                             {L"Installing prerequisite", L"B"},
                             {L"Prerequisite installation succeeded", L"B"},
                             {L"Installing prerequisite", L"C"},
                             {L"Prerequisite installation succeeded", L"C"}}}),
              ui.Events());
    EXPECT_EQ((Positions{0, 34, 67, 100}), ui.Positions(DialogControl::CheckProgress));
    EXPECT_EQ((Texts{L"Downloading prerequisites (1 of 2)...", L"Downloading prerequisites (2 of 2)..."}),
              ui.Texts(DialogControl::PrereqDownloadText));
    // Each download owns half of the bar. B at 500/1000 gives 25; 200/1000 would be 10 and is
    // skipped as a step back; 700/1000 gives 35; done gives 50. C at 1000/2000 gives 50 + 25 = 75,
    // and done gives 100.
    EXPECT_EQ((Positions{0, 25, 35, 50, 75, 100}), ui.Positions(DialogControl::PrereqDownloadProgress));
    EXPECT_EQ((Texts{L"Installing prerequisites (1 of 2)...", L"Installing prerequisites (2 of 2)..."}),
              ui.Texts(DialogControl::PrereqInstallText));
    // B's completed installation gives 50; C's 50 percent adds half of its 50-point share, giving
    // 75.
    EXPECT_EQ((Positions{0, 50, 75, 100}), ui.Positions(DialogControl::PrereqInstallProgress));
    // Rights are checked once, only after some prerequisite turned out to be missing.
    EXPECT_EQ(1u, platform.MembershipChecks().size());
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(PrerequisiteStageTest, AFailedDownloadOfTheSecondStopsBeforeAnyInstallation)
{
    PrerequisiteScript c = Missing();
    c.downloads = false;
    c.lastError = L"C could not be fetched.";

    EXPECT_EQ(L"C could not be fetched.", Run({Installed(), Missing(), c}));
    EXPECT_EQ((Texts{L"IsInstalled A", L"IsInstalled B", L"IsInstalled C", L"Download B", L"Download C"}), Calls());
    EXPECT_EQ(3u, Destroyed());
    const Events events = ui.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ((RecordingUi::Event{L"Downloading prerequisite", L"C"}), events[events.size() - 2]);
    EXPECT_EQ((RecordingUi::Event{L"Prerequisite download failed", L"C"}), events.back());
    // B's finished download reached 50; C failed without reporting progress, and the install text
    // is never shown.
    EXPECT_EQ((Positions{0, 50}), ui.Positions(DialogControl::PrereqDownloadProgress));
    EXPECT_FALSE(ui.IsShown(DialogControl::PrereqInstallText));
}

TEST_F(PrerequisiteStageTest, AFailedInstallationReportsItsTextAndStops)
{
    PrerequisiteScript b = Missing();
    b.installResult = PrerequisiteInstallResult::Failed;
    b.lastError = L"B installation failed, error code is 1603.";

    EXPECT_EQ(L"B installation failed, error code is 1603.", Run({Installed(), b, Missing()}));
    EXPECT_EQ((Texts{L"IsInstalled A", L"IsInstalled B", L"IsInstalled C", L"Download B", L"Download C",
                     L"Install B"}),
              Calls());
    const Events events = ui.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ((RecordingUi::Event{L"Installing prerequisite", L"B"}), events[events.size() - 2]);
    EXPECT_EQ((RecordingUi::Event{L"Prerequisite installation failed", L"B installation failed, error code is 1603."}),
              events.back());
    // Only the starting position: B fails before any progress, and C is never installed.
    EXPECT_EQ((Positions{0}), ui.Positions(DialogControl::PrereqInstallProgress));
}

TEST_F(PrerequisiteStageTest, ARestartRequestEndsTheStageWithTheRestartDialogue)
{
    const wchar_t runOnceKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    const ScopedRegistryTree runOnce(HKEY_CURRENT_USER, runOnceKey);
    // The RunOnce key is saved and then created, because the restart path registers the installer
    // there.
    CreateRegistryKey(HKEY_CURRENT_USER, runOnceKey);
    PrerequisiteScript b = Missing();
    b.installResult = PrerequisiteInstallResult::RestartRequired;
    // IDNO answers the restart box, which ends the stage as RestartPending without a reboot.
    ui.QueueAnswer(IDNO);

    EXPECT_EQ(L"", Run({Missing(), b, Missing()}));
    EXPECT_EQ(PrerequisiteStageResult::RestartPending, result);
    EXPECT_EQ((Texts{L"IsInstalled A", L"IsInstalled B", L"IsInstalled C", L"Download A", L"Download B",
                     L"Download C", L"Install A", L"Install B"}),
              Calls());
    EXPECT_EQ(3u, Destroyed());
    const Events events = ui.Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ((Events{{L"Installing prerequisite", L"B"},
                      {L"Restart is required", L""},
                      {L"Autorun registration succeeded", L""},
                      {L"User cancelled reboot", L""}}),
              Events(events.end() - 4, events.end()));
    ASSERT_EQ(1u, ui.Boxes().size());
    EXPECT_EQ(L"Lantern Rise", ui.Boxes()[0].caption);
    // A's completed installation moves the bar by 100/3 rounded up, to 34; B's restart request
    // does not advance it.
    EXPECT_EQ((Positions{0, 34}), ui.Positions(DialogControl::PrereqInstallProgress));
}

TEST_F(PrerequisiteStageTest, WithoutAdministratorRightsNothingIsDownloaded)
{
    // No group membership and the default elevation type leave the process without administrator
    // rights.
    platform.memberOf.clear();
    platform.elevationType = TokenElevationTypeDefault;

    EXPECT_EQ(L"", Run({Installed(), Missing(), Missing()}));
    // The stage stops without throwing, after its checks, one message box and no downloads.
    EXPECT_EQ(PrerequisiteStageResult::Stopped, result);
    EXPECT_EQ((Texts{L"IsInstalled A", L"IsInstalled B", L"IsInstalled C"}), Calls());
    EXPECT_EQ(3u, Destroyed());
    EXPECT_EQ((RecordingUi::Event{L"Administrative privileges are required", L""}), ui.Events().back());
    EXPECT_EQ(1u, ui.Boxes().size());
    EXPECT_FALSE(ui.IsShown(DialogControl::PrereqDownloadText));
    EXPECT_FALSE(ui.IsShown(DialogControl::PrereqDownloadProgress));
}

// The built-in list, in its order; the Windows description picks the Internet Explorer package.
TEST(BuiltInPrerequisitesTest, WindowsInstallerThenInternetExplorerThenTheNetFramework)
{
    RecordingUi ui;
    const PrerequisiteList list = MakePrerequisites(L"Windows XP x86 (1 cores) Service Pack 3.0", ui);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(std::wstring(L"Windows Installer 3.1"), list[0]->m_strName.GetString());
    EXPECT_EQ(std::wstring(L"Internet Explorer"), list[1]->m_strName.GetString());
    EXPECT_EQ(std::wstring(L".NET Framework 4 Client Profile"), list[2]->m_strName.GetString());
    EXPECT_EQ(std::wstring(kDownloadServerUrl) + L"/software/prerequisites/IE8-WindowsXP-x86-ENU.exe",
              list[1]->m_strUrl.GetString());
    // Every built-in prerequisite takes the given dialog as its parent.
    for (const auto& prerequisite : list) EXPECT_EQ(&ui, prerequisite->m_pParentDlg);
}

}  // namespace
