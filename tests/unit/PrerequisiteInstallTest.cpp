// CPrerequisite::Install with the real fake packages, run under Wine from a temporary folder
// of the test's own: the exit-code tables, the command lines the packages received, the
// installer file's name and its removal on every path.
#include "prerequisites/MsIePrerequisite.h"
#include "prerequisites/Net4ClientPrerequisite.h"
#include "prerequisites/WindowsInstallerPrerequisite.h"
#include "services/RunCancellation.h"
#include "support/Bytes.h"
#include "support/FakePackages.h"
#include "support/FakePlatform.h"
#include "support/PrivateTempFolder.h"
#include "support/RecordingUi.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedRegistryTree.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Package { WindowsInstaller, InternetExplorer, Net };

struct PackageFacts {
    const wchar_t* record;         // the fake's record file
    const wchar_t* exitVariable;   // the fake's exit-code setting
};

PackageFacts FactsOf(Package package)
{
    switch (package) {
    case Package::WindowsInstaller: return {L"windows-installer", L"FAKE_WINDOWS_INSTALLER_EXIT_CODE"};
    case Package::InternetExplorer: return {L"internet-explorer", L"FAKE_INTERNET_EXPLORER_EXIT_CODE"};
    case Package::Net: break;
    }
    return {L"net4", L"FAKE_NET4_EXIT_CODE"};
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring Known(const std::wstring& name, const std::wstring& reason)
{
    return name + L" installation failed. " + reason +
           L" Try to restart installer, contact support if this error appears regularly.";
}

std::wstring Coded(const std::wstring& name, const std::wstring& code)
{
    return name + L" installation failed, error code is " + code +
           L". Try to restart installer, contact support if this error appears regularly.";
}

std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// The command line after the program's name (which the shell may quote), as the package got it.
std::wstring ParametersOf(const std::wstring& commandLine)
{
    size_t end = commandLine[0] == L'"' ? commandLine.find(L'"', 1) + 1 : commandLine.find(L' ');
    if (end == std::wstring::npos || end >= commandLine.size()) return L"";
    return commandLine.substr(end + 1);
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

class PrerequisiteInstallTest : public ::testing::Test {
protected:

    // The prerequisite with its package in memory, as Download leaves it.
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
        CopyToByteArray(FakePackageBytes(prerequisite->m_strUrl), prerequisite->m_installerData);
        return prerequisite;
    }

    std::vector<FakePackageRun> Runs(Package package) const
    {
        return ReadFakePackageRuns(temp.Path(), FactsOf(package).record);
    }

    static constexpr const wchar_t* kWindows = L"Windows 7 x64 (4 cores) Service Pack 1.0";

    PrivateTempFolder temp;
    // The fake .NET package marks itself installed in the prefix's registry; holding the key
    // also keeps other test processes off the prefix-wide chainer section meanwhile.
    ScopedRegistryTree netSetup{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NET Framework Setup"};
    ScopedEnvironmentVariable recordFolder{L"FAKE_PACKAGES_RECORD_DIR", temp.Path().c_str()};
    ScopedEnvironmentVariable netDuration{L"FAKE_NET4_DURATION_MS", L"0"};
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
};

TEST_F(PrerequisiteInstallTest, ExitCodesAreClassifiedByEachPackagesTable)
{
    struct Case {
        Package package;
        const wchar_t* exitCode;
        int result;
        std::wstring failure;
    };
    const std::wstring windowsInstaller = L"Windows Installer 3.1";
    const std::wstring net = L".NET Framework 4 Client Profile";
    const std::wstring internetExplorer = L"Internet Explorer";
    const Case cases[] = {
        {Package::WindowsInstaller, L"0", 1, L""},
        {Package::WindowsInstaller, L"3010", 2, L""},
        {Package::WindowsInstaller, L"1602", 0, Known(windowsInstaller, L"The user canceled installation.")},
        {Package::WindowsInstaller, L"1641", 0, Coded(windowsInstaller, L"1641")},
        {Package::Net, L"0", 1, L""},
        {Package::Net, L"1641", 2, L""},
        {Package::Net, L"3010", 2, L""},
        {Package::Net, L"1602", 0, Known(net, L"The user canceled installation.")},
        {Package::Net, L"1603", 0, Known(net, L"A fatal error occurred during installation.")},
        {Package::Net, L"5100", 0, Known(net, L"The user's computer does not meet system requirements.")},
        {Package::Net, L"5101", 0, Known(net, L"Internal state failure.")},
        {Package::InternetExplorer, L"0", 1, L""},
        {Package::InternetExplorer, L"3010", 0, Coded(internetExplorer, L"3010")},
        {Package::InternetExplorer, L"0xC0000005", 0, Coded(internetExplorer, L"-1073741819")},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(c.package);
        SCOPED_TRACE(Narrow(prerequisite->m_strName.GetString()) + " exit code " + Narrow(c.exitCode));
        const size_t runsBefore = Runs(c.package).size();
        const ScopedEnvironmentVariable exitCode(FactsOf(c.package).exitVariable, c.exitCode);

        EXPECT_EQ(c.result, prerequisite->Install());
        EXPECT_EQ(c.failure, std::wstring(prerequisite->m_strLastError.GetString()));
        EXPECT_EQ(runsBefore + 1, Runs(c.package).size()) << "the package ran once";
        EXPECT_TRUE(temp.Files(L"pr*.exe").empty()) << "the installer file is removed";
    }
}

TEST_F(PrerequisiteInstallTest, EachPackageRunsFromTheTemporaryFolderWithItsArguments)
{
    struct Case {
        Package package;
        std::vector<std::wstring> arguments;
        std::wstring parameters;
    };
    const Case cases[] = {
        {Package::WindowsInstaller, {L"/quiet", L"/norestart"}, L"/quiet /norestart"},
        {Package::InternetExplorer, {}, L""},
        {Package::Net,
         {L"/q", L"/norestart", L"/ChainingPackage", L"Kelvara Lantern Rise", L"/pipe", L"Kelvara Lantern Rise"},
         L"/q /norestart /ChainingPackage \"Kelvara Lantern Rise\" /pipe \"Kelvara Lantern Rise\""},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(c.package);
        SCOPED_TRACE(Narrow(prerequisite->m_strName.GetString()));

        ASSERT_EQ(1, prerequisite->Install()) << Narrow(prerequisite->m_strLastError.GetString());
        const auto runs = Runs(c.package);
        ASSERT_EQ(1u, runs.size());
        const FakePackageRun& run = runs[0];
        EXPECT_TRUE(run.errors.empty()) << Narrow(run.errors.empty() ? L"" : run.errors[0]);
        EXPECT_EQ(c.arguments, run.arguments);
        EXPECT_EQ(c.parameters, ParametersOf(run.commandLine)) << Narrow(run.commandLine);
        EXPECT_TRUE(SamePath(temp.Path(), run.workingFolder)) << Narrow(run.workingFolder);
        // 2024-01-01 00:00 UTC by the fake clock.
        EXPECT_TRUE(SamePath(L"pr1704067200.exe", FileNameOf(run.path))) << Narrow(run.path);
        EXPECT_TRUE(SamePath(temp.Path(), FolderOf(run.path))) << Narrow(run.path);
        EXPECT_TRUE(temp.Files(L"pr*.exe").empty());
    }
}

TEST_F(PrerequisiteInstallTest, BytesThatAreNotAProgramCannotRunAndAreRemoved)
{
    const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(Package::WindowsInstaller);
    CopyToByteArray("<html><body>Not a program</body></html>", prerequisite->m_installerData);

    EXPECT_EQ(0, prerequisite->Install());
    EXPECT_EQ(L"Windows Installer 3.1 installation failed, can not run prerequisite installer. Try to restart "
              L"installer, contact support if this error appears regularly.",
              std::wstring(prerequisite->m_strLastError.GetString()));
    EXPECT_TRUE(temp.Files(L"pr*.exe").empty());
    EXPECT_TRUE(ui.Boxes().empty());
}

// The low 32 bits of the time name the file, zero-padded; taken names are skipped, and the
// files that had them are left alone.
TEST_F(PrerequisiteInstallTest, ATakenNameMovesTheInstallerToTheNextFreeSecond)
{
    platform.SetCurrentTime((int64_t{1} << 32) + 7);
    for (const wchar_t* taken : {L"pr0000000007.exe", L"pr0000000008.exe"})
        std::ofstream(temp.File(taken).c_str(), std::ios::binary) << "someone else's";
    const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(Package::InternetExplorer);

    ASSERT_EQ(1, prerequisite->Install()) << Narrow(prerequisite->m_strLastError.GetString());
    const auto runs = Runs(Package::InternetExplorer);
    ASSERT_EQ(1u, runs.size());
    EXPECT_TRUE(SamePath(L"pr0000000009.exe", FileNameOf(runs[0].path))) << Narrow(runs[0].path);
    EXPECT_EQ((std::vector<std::wstring>{L"pr0000000007.exe", L"pr0000000008.exe"}), temp.Files(L"pr*.exe"));
    for (const wchar_t* taken : {L"pr0000000007.exe", L"pr0000000008.exe"}) {
        std::ifstream file(temp.File(taken).c_str(), std::ios::binary);
        EXPECT_EQ("someone else's", std::string(std::istreambuf_iterator<char>(file), {}));
    }
}

TEST_F(PrerequisiteInstallTest, AfterCancelNothingIsWrittenOrStarted)
{
    const std::unique_ptr<CPrerequisite> prerequisite = Downloaded(Package::WindowsInstaller);
    CancelRun();

    EXPECT_EQ(0, prerequisite->Install());
    EXPECT_TRUE(temp.Files(L"*").empty());
    EXPECT_TRUE(Runs(Package::WindowsInstaller).empty());
}

}  // namespace
