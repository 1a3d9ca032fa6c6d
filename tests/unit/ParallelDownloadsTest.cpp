// Application files over several connections at once into a private folder, against the local
// server, with the fake platform taking the pauses and the recording owner answering the
// Retry/Cancel box.
#include "services/ParallelDownloads.h"

#include "framework/File.h"
#include "services/RunCancellation.h"
#include "support/Bytes.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/LoopbackHttpServer.h"
#include "support/PrivateTempFolder.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Response = LoopbackHttpServer::Response;
Response Body(std::string body, unsigned delayMilliseconds = 0)
{
    return LoopbackHttpServer::Answer(std::move(body), delayMilliseconds);
}

class ParallelDownloadsTest : public ::testing::Test {
protected:
    // Serves count files of distinct contents; returns them.
    std::vector<std::string> Serve(int count, size_t size, unsigned delayMilliseconds = 0)
    {
        std::vector<std::string> bodies;
        for (int i = 0; i < count; ++i) {
            std::string body = BinaryPattern(size + static_cast<size_t>(i));
            server.Respond("/files/" + std::to_string(i) + ".deploy", Body(body, delayMilliseconds));
            bodies.push_back(std::move(body));
        }
        return bodies;
    }
    void List(int count)
    {
        for (int i = 0; i < count; ++i)
            files.Add(FileToDownload{server.Url("/files/" + std::to_string(i) + ".deploy").c_str(),
                                     (std::to_wstring(i) + L".deploy").c_str()});
    }
    std::wstring Mirrored(const std::wstring& name) const { return mirror.GetPath().GetString() + name; }
    BatchOutcome Run()
    {
        return DownloadFilesSideBySide(session, mirror, files, ui, [](uint64_t received, void* param) {
            auto* highest = static_cast<std::atomic<uint64_t>*>(param);
            uint64_t seen = highest->load();
            while (received > seen && !highest->compare_exchange_weak(seen, received)) {}
        }, &highestReceived);
    }

    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    LoopbackHttpServer server;
    PrivateTempFolder temp;
    CPrivateFolder mirror{PrivateFolderUse::Mirror};
    CInternetSession session{L"Lantern Rise Installer", 1, INTERNET_OPEN_TYPE_DIRECT};
    CArray<FileToDownload> files;
    std::atomic<uint64_t> highestReceived{0};
};

TEST_F(ParallelDownloadsTest, EveryFileArrivesWholeOverSeveralConnectionsAtOnce)
{
    const std::vector<std::string> bodies = Serve(12, 150000, 300);
    List(12);
    const auto start = std::chrono::steady_clock::now();
    const BatchOutcome outcome = Run();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(-1, outcome.givenUp);
    uint64_t total = 0;
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(FileContents(Mirrored(std::to_wstring(i) + L".deploy")) == bodies[static_cast<size_t>(i)]) << i;
        total += bodies[static_cast<size_t>(i)].size();
    }
    EXPECT_EQ(total, highestReceived.load());
    // Twelve answers of 300 ms each: one after another they would take 3.6 s.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1800);
    EXPECT_GE(server.ConnectionCount(), kParallelDownloads);
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_TRUE(platform.Sleeps().empty());
}

TEST_F(ParallelDownloadsTest, AFileGivenUpStopsTheBatchWithItsIndexAndIsRemoved)
{
    Serve(8, 20000);
    Response missing = Body("<html>gone</html>");
    missing.status = 404;
    server.Respond("/files/3.deploy", missing);
    List(8);
    ui.QueueAnswer(IDCANCEL);

    const BatchOutcome outcome = Run();

    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(3, outcome.givenUp);
    ASSERT_EQ(1u, ui.Boxes().size());
    EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL | MB_ICONERROR), ui.Boxes()[0].type);
    EXPECT_EQ((std::vector<DWORD>{5000, 6000, 7000, 8000, 9000}), platform.Sleeps());
    EXPECT_FALSE(Exists(Mirrored(L"3.deploy")));
    int attempts = 0;
    for (const auto& request : server.Requests()) attempts += request.path == "/files/3.deploy";
    EXPECT_EQ(5, attempts);
}

TEST_F(ParallelDownloadsTest, AFileThatCannotBeWrittenStopsTheBatchWithTheFileError)
{
    Serve(3, 1000);
    List(3);
    files[1].path = L"no such folder\\1.deploy";
    try {
        Run();
        FAIL() << "nothing was thrown";
    } catch (CException* e) {
        CExceptionPtr guard(e);
        EXPECT_NE(nullptr, dynamic_cast<CFileException*>(e));
    }
    EXPECT_TRUE(ui.Boxes().empty()) << "a file error is not retried";
}

TEST_F(ParallelDownloadsTest, AfterCancelNoRequestStarts)
{
    Serve(20, 300000, 200);
    List(20);
    std::thread canceller([this] {
        server.WaitForRequests(3, 5000);
        CancelRun();
    });
    const BatchOutcome outcome = Run();
    canceller.join();
    const size_t requestsAtEnd = server.Requests().size();

    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(-1, outcome.givenUp);
    EXPECT_LE(requestsAtEnd, static_cast<size_t>(kParallelDownloads)) << "requests started after Cancel";
    EXPECT_TRUE(ui.Boxes().empty());
}

}  // namespace
