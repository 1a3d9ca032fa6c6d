// CPrerequisite::Install with the real fake packages, downloaded as the installer downloads
// them and run under Wine: the exit-code tables, the command lines and the private folder the
// packages ran from (their working and temporary folder, in %SystemRoot%\Temp when elevated),
// which is gone afterwards.
#include "prerequisites/MsIePrerequisite.h"
#include "prerequisites/Net4ClientPrerequisite.h"
#include "prerequisites/WindowsInstallerPrerequisite.h"
#include "services/CryptHash.h"
#include "services/RunCancellation.h"
#include "support/Bytes.h"
#include "support/FakePackages.h"
#include "support/FakePlatform.h"
#include "support/PrivateFolderPlaces.h"
#include "support/PrivateTempFolder.h"
#include "support/RecordingUi.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedRegistryTree.h"
#include "support/ServedPackage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Selects which of the three real prerequisites a case drives; FactsOf and Downloaded map each
// value to that package's facts and class.
enum class Package { WindowsInstaller, InternetExplorer, Net };

struct PackageFacts {
    const wchar_t* record;         // the fake's record file
    const wchar_t* exitVariable;   // the fake's exit-code setting
};

// Package::Net leaves the switch through its break and reaches the final return, so every path
// returns a value without a default label.
PackageFacts FactsOf(Package package)
{
    switch (package) {
    case Package::WindowsInstaller: return {L"windows-installer", L"FAKE_WINDOWS_INSTALLER_EXIT_CODE"};
    case Package::InternetExplorer: return {L"internet-explorer", L"FAKE_INTERNET_EXPLORER_EXIT_CODE"};
    case Package::Net: break;
    }
    return {L"net4", L"FAKE_NET4_EXIT_CODE"};
}

// Keeps only the low byte of each character, which is enough for the ASCII names, codes and
// messages put into failure output.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring Known(const std::wstring& name, const std::wstring& reason)
{
    return name + L" installation failed. " + reason +
           L" Try to restart installer, contact support if this error appears regularly.";
}

// Expected m_strLastError for an exit code outside the package's table; the code appears as signed
// decimal text, so exit code 0xC0000005 is expected as "-1073741819".
std::wstring Coded(const std::wstring& name, const std::wstring& code)
{
    return name + L" installation failed, error code is " + code +
           L". Try to restart installer, contact support if this error appears regularly.";
}

// Takes the text after the last backslash or slash; with neither, npos + 1 wraps to 0 and the
// whole path comes back.
std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }
// With no separator, substr(0, npos) returns the whole path unchanged.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// The command line after the program's name (which the shell may quote), as the package got it.
std::wstring ParametersOf(const std::wstring& commandLine)
{
    // For a quoted name, end is the position just after the closing quote; otherwise it is the
    // first space. In both cases substr(end + 1) skips the one separating character, so "\"C:\\a
    // b\\x.exe\" /q" and "x.exe /q" both give "/q".
    size_t end = commandLine[0] == L'"' ? commandLine.find(L'"', 1) + 1 : commandLine.find(L' ');
    // A name with no following space (npos), or one that ends the line, leaves no parameters and
    // gives an empty string.
    if (end == std::wstring::npos || end >= commandLine.size()) return L"";
    return commandLine.substr(end + 1);
}

// Hex SHA-256 digest from the installer's own hash service, so it has the same form as the digest
// recorded for a run.
std::wstring Sha256Of(const std::string& bytes)
{
    CString hex;
    ComputeSha256Hex(bytes.data(), bytes.size(), hex);
    return hex.GetString();
}

// Members are built in declaration order: temp must come before recordFolder, which reads its
// path. They are destroyed in reverse, so each test's records and settings are dropped before its
// folder goes.
class PrerequisiteInstallTest : public ::testing::Test {
protected:

    // The prerequisite with its package held in its private folder, as Download leaves it.
    std::unique_ptr<CPrerequisite> Downloaded(Package package)
    {
        std::unique_ptr<CPrerequisite> prerequisite;
        switch (package) {
        case Package::WindowsInstaller:
            prerequisite = std::make_unique<CWindowsInstaller31Prerequisite>(kWindows, &ui);
            break;
        case Package::InternetExplorer: prerequisite = std::make_unique<CMsIePrerequisite>(kWindows, &ui); break;
        case Package::Net: prerequisite = std::make_unique<CNet4CPrerequisite>(kWindows, &ui); break;
        }
        // EXPECT rather than ASSERT, so a failed download is reported with its last error and the
        // prerequisite is still returned.
        EXPECT_TRUE(DownloadServedPackage(*prerequisite)) << Narrow(prerequisite->m_strLastError.GetString());
        return prerequisite;
    }

    // The record accumulates across a test's cases because temp lives for the whole test; callers
    // therefore compare counts taken before and after Install.
    std::vector<FakePackageRun> Runs(Package package) const
    {
        return ReadFakePackageRuns(temp.Path(), FactsOf(package).record);
    }

    // A Windows 7 x64 description, which selects IE9-Windows7-x64-enu.exe for the Internet
    // Explorer package.
    static constexpr const wchar_t* kWindows = L"Windows 7 x64 (4 cores) Service Pack 1.0";

    PrivateTempFolder temp;
    // The fake .NET package marks itself installed in the prefix's registry; holding the key
    // also keeps other test processes off the prefix-wide chainer section meanwhile.
    ScopedRegistryTree netSetup{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NET Framework Setup"};
    // Points the fakes' record files at this test's temporary folder.
    ScopedEnvironmentVariable recordFolder{L"FAKE_PACKAGES_RECORD_DIR", temp.Path().c_str()};
    // Sets the .NET fake's duration setting to 0 ms for every test.
    ScopedEnvironmentVariable netDuration{L"FAKE_NET4_DURATION_MS", L"0"};
    FakePlatform platform;
    // Installs the fixture's fake platform for the fixture's lifetime; cases may install their own
    // on top of it.
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
};

// Exit code 1641 shows that the tables differ: Windows Installer reports it as a coded failure,
// while .NET treats it as a restart. Internet Explorer fails even on 3010.
TEST_F(PrerequisiteInstallTest, ExitCodesAreClassifiedByEachPackagesTable)
{
    struct Case {
        Package package;
        const wchar_t* exitCode;
        PrerequisiteInstallResult result;
        std::wstring failure;
    };
    const std::wstring windowsInstaller = L"Windows Installer 3.1";
    const std::wstring net = L".NET Framework 4 Client Profile";
    const std::wstring internetExplorer = L"Internet Explorer";
    constexpr auto installed = PrerequisiteInstallResult::Installed;
    constexpr auto restart = PrerequisiteInstallResult::RestartRequired;
    constexpr auto failed = PrerequisiteInstallResult::Failed;
    const Case cases[] = {
        {Package::WindowsInstaller, L"0", installed, L""},
        {Package::WindowsInstaller, L"3010", restart, L""},
        {Package::WindowsInstaller, L"1602", failed, Known(windowsInstaller, L"The user canceled installation.")},
        {Package::WindowsInstaller, L"1641", failed, Coded(windowsInstaller, L"1641")},
        {Package::Net, L"0", installed, L""},
        {Package::Net, L"1641", restart, L""},
        {Package::Net, L"3010", restart, L""},
        {Package::Net, L"1602", failed, Known(net, L"The user canceled installation.")},
        {Package::Net, L"1603", failed, Known(net, L"A fatal error occurred during installation.")},
        {Package::Net, L"5100", failed, Known(net, L"The user's computer does not meet system requirements.")},
        {Package::Net, L"5101", failed, Known(net, L"Internal state failure.")},
        {Package::InternetExplorer, L"0", installed, L""},
        {Package::InternetExplorer, L"3010", failed, Coded(internetExplorer, L"3010")},
        {Package::InternetExplorer, L"0xC0000005", failed, Coded(internetExplorer, L"-1073741819")},
    };
    // Each case downloads afresh because Install removes the package's folder.
    for (const Case& c : cases) {
        const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(c.package);
        SCOPED_TRACE(Narrow(prerequisite->m_strName.GetString()) + " exit code " + Narrow(c.exitCode));
        // Taken before Install, since earlier cases' runs are in the same record.
        const size_t runsBefore = Runs(c.package).size();
        // The exit-code setting lasts only for this iteration, so the next case never inherits it.
        const ScopedEnvironmentVariable exitCode(FactsOf(c.package).exitVariable, c.exitCode);

        // Read before Install, because the folder holding this path is gone afterwards.
        const std::wstring package = prerequisite->GetPackagePath().GetString();

        EXPECT_EQ(c.result, prerequisite->Install());
        EXPECT_EQ(c.failure, std::wstring(prerequisite->m_strLastError.GetString()));
        EXPECT_EQ(runsBefore + 1, Runs(c.package).size()) << "the package ran once";
        EXPECT_FALSE(Exists(FolderOf(package))) << "the package's folder is removed";
    }
}

// Packages unpack into their temporary folder: it is their private folder, which is also their
// working folder; elevated, it lies in %SystemRoot%\Temp, out of the user's reach.
TEST_F(PrerequisiteInstallTest, EachPackageRunsFromItsPrivateFolderWithItsArguments)
{
    struct Case {
        Package package;
        bool elevated;
        std::vector<std::wstring> arguments;
        std::wstring parameters;
    };
    const Case cases[] = {
        {Package::WindowsInstaller, true, {L"/quiet", L"/norestart"}, L"/quiet /norestart"},
        {Package::InternetExplorer, true, {}, L""},
        {Package::InternetExplorer, false, {}, L""},
        {Package::Net, true,
         {L"/q", L"/norestart", L"/ChainingPackage", L"Kelvara Lantern Rise", L"/pipe", L"Kelvara Lantern Rise"},
         L"/q /norestart /ChainingPackage \"Kelvara Lantern Rise\" /pipe \"Kelvara Lantern Rise\""},
    };
    for (const Case& c : cases) {
        // A fresh platform for each case, so clearing memberOf for one case does not carry into
        // the next.
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        // An empty membership list is how a case makes the fake report the process as not
        // elevated.
        if (!c.elevated) casePlatform.memberOf.clear();
        const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(c.package);
        SCOPED_TRACE(Narrow(prerequisite->m_strName.GetString()) + (c.elevated ? " elevated" : " not elevated"));
        const std::wstring package = prerequisite->GetPackagePath().GetString();
        const std::wstring folder = FolderOf(package);
        const size_t runsBefore = Runs(c.package).size();

        // ASSERT here because the record checks below mean nothing if the package did not install.
        ASSERT_EQ(PrerequisiteInstallResult::Installed, prerequisite->Install())
            << Narrow(prerequisite->m_strLastError.GetString());
        const auto runs = Runs(c.package);
        ASSERT_EQ(runsBefore + 1, runs.size());
        // The run just made is the last record.
        const FakePackageRun& run = runs.back();
        EXPECT_TRUE(run.errors.empty()) << Narrow(run.errors.empty() ? L"" : run.errors[0]);
        EXPECT_EQ(c.arguments, run.arguments);
        EXPECT_EQ(c.parameters, ParametersOf(run.commandLine)) << Narrow(run.commandLine);
        EXPECT_TRUE(SamePath(package, run.path)) << Narrow(run.path);
        // The downloaded file keeps the file name from the prerequisite's URL.
        EXPECT_TRUE(SamePath(FileNameOf(prerequisite->m_strUrl.GetString()), FileNameOf(package)));
        EXPECT_TRUE(IsPrivateFolderName(FileNameOf(folder))) << Narrow(folder);
        // The private folder's parent is the Windows temporary folder when elevated and the test's
        // temporary folder otherwise.
        EXPECT_TRUE(SamePath(c.elevated ? WindowsTempFolder() : temp.Path(), FolderOf(folder))) << Narrow(folder);
        // The working folder and both TEMP and TMP, as the package saw them, must all be the
        // private folder.
        for (const std::wstring& ownFolder : {run.workingFolder, run.temp, run.tmp})
            EXPECT_TRUE(SamePath(folder, ownFolder)) << Narrow(ownFolder);
        EXPECT_EQ(Sha256Of(FakePackageBytes(prerequisite->m_strUrl)), run.sha256) << "the pinned bytes ran";
        EXPECT_FALSE(Exists(folder));
    }
}

TEST_F(PrerequisiteInstallTest, AfterCancelNothingIsStarted)
{
    const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(Package::WindowsInstaller);
    // The run is cancelled after the download but before Install.
    CancelRun();

    EXPECT_EQ(PrerequisiteInstallResult::Failed, prerequisite->Install());
    EXPECT_TRUE(Runs(Package::WindowsInstaller).empty());
    // The platform saw no process start at all, not just no recorded run of the fake.
    EXPECT_TRUE(platform.StartProcessCalls().empty());
}

}  // namespace
