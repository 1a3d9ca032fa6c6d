// The .NET Framework prerequisite follows its installer through the chainer section: the real
// fake package runs under Wine and writes its progress there, the polling thread turns it into
// install callbacks, and none arrives once Install has returned or the run was cancelled.
#include "prerequisites/Net4ClientPrerequisite.h"
#include "services/RunCancellation.h"
#include "support/Bytes.h"
#include "support/FakePlatform.h"
#include "support/PrivateTempFolder.h"
#include "support/RecordingUi.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScopedRegistryTree.h"
#include "support/ServedPackage.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Longer than a poll: a thread still polling after Install would be seen.
constexpr DWORD kWatchAfterInstallMilliseconds = 1500;

struct ProgressRecord {
    std::mutex lock;
    std::vector<int> percents;
    bool installReturned = false;
    int afterInstall = 0;   // callbacks that came after Install returned
    bool cancelAtFirst = false;
};

void RecordProgress(int percent, void* param)
{
    auto* record = static_cast<ProgressRecord*>(param);
    std::lock_guard<std::mutex> guard(record->lock);
    record->percents.push_back(percent);
    if (record->installReturned) ++record->afterInstall;
    if (record->cancelAtFirst) CancelRun();
}

class ChainerProgressTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DownloadServedPackage(net)); }

    // Install with the recording callback, then a watch for late callbacks.
    PrerequisiteInstallResult InstallWatched()
    {
        net.m_pfnInstallProgress = RecordProgress;
        net.m_pInstallProgressParam = &progress;
        const PrerequisiteInstallResult result = net.Install();
        {
            std::lock_guard<std::mutex> guard(progress.lock);
            progress.installReturned = true;
        }
        ::Sleep(kWatchAfterInstallMilliseconds);
        return result;
    }

    std::vector<int> Percents()
    {
        std::lock_guard<std::mutex> guard(progress.lock);
        return progress.percents;
    }

    PrivateTempFolder temp;
    // The package marks itself installed in the registry; holding the key also keeps other
    // test processes off the prefix-wide section of this name meanwhile.
    ScopedRegistryTree netSetup{HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NET Framework Setup"};
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    CNet4CPrerequisite net{L"Windows 7 x64 (4 cores) Service Pack 1.0", &ui};
    ProgressRecord progress;
};

TEST_F(ChainerProgressTest, ProgressRisesWhileThePackageRuns)
{
    const ScopedEnvironmentVariable duration(L"FAKE_NET4_DURATION_MS", L"3000");

    const std::wstring package = net.GetPackagePath().GetString();
    EXPECT_EQ(PrerequisiteInstallResult::Installed, InstallWatched()) << std::string(net.m_strLastError.GetString(),
                                                  net.m_strLastError.GetString() + net.m_strLastError.GetLength());
    const std::vector<int> percents = Percents();
    ASSERT_GE(percents.size(), 2u);
    for (size_t i = 0; i < percents.size(); ++i) {
        EXPECT_GE(percents[i], 0);
        EXPECT_LE(percents[i], 100);
        if (i > 0) {
            EXPECT_GE(percents[i], percents[i - 1]) << "at poll " << i;
        }
    }
    EXPECT_GT(percents.back(), percents.front());
    EXPECT_EQ(0, progress.afterInstall);
    EXPECT_FALSE(Exists(package));
}

TEST_F(ChainerProgressTest, APackageThatNeverFinishesEndsThePollingWithItsProcess)
{
    const ScopedEnvironmentVariable duration(L"FAKE_NET4_DURATION_MS", L"1500");
    const ScopedEnvironmentVariable neverFinish(L"FAKE_NET4_NEVER_FINISH", L"1");

    EXPECT_EQ(PrerequisiteInstallResult::Installed, InstallWatched());
    EXPECT_FALSE(Percents().empty());
    EXPECT_EQ(0, progress.afterInstall);
}

TEST_F(ChainerProgressTest, AfterCancelNoFurtherProgressIsReported)
{
    const ScopedEnvironmentVariable duration(L"FAKE_NET4_DURATION_MS", L"2000");
    progress.cancelAtFirst = true;

    InstallWatched();
    EXPECT_EQ(1u, Percents().size());
}

// A section of that name that already says "finished" is used as it is: the first poll is the last.
TEST_F(ChainerProgressTest, AFinishedFlagAlreadySetGivesNoProgress)
{
    const ScopedEnvironmentVariable duration(L"FAKE_NET4_DURATION_MS", L"1500");
    const HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                CNet4CPrerequisite::kSectionSize, net.m_strChainerName);
    ASSERT_NE(nullptr, section);
    if (BYTE* view = static_cast<BYTE*>(::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0))) {
        view[CNet4CPrerequisite::kFinishedOffset] = 1;
        ::UnmapViewOfFile(view);
    }

    EXPECT_EQ(PrerequisiteInstallResult::Installed, InstallWatched());
    EXPECT_TRUE(Percents().empty());
    ::CloseHandle(section);
}

TEST(ChainerProgressPercentTest, ProgressBytesRoundUpToPercentages)
{
    const std::pair<BYTE, int> cases[] = {{0, 0}, {1, 1}, {102, 40}, {128, 51}, {254, 100}, {255, 100}};
    for (const auto& c : cases) EXPECT_EQ(c.second, CNet4CPrerequisite::ProgressPercent(c.first)) << int(c.first);
}

}  // namespace
