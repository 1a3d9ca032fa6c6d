// The download routines against the local server, with the fake platform taking the pauses
// and answering the Retry/Cancel box.
#include "services/HttpDownload.h"

#include "services/RunCancellation.h"
#include "support/Bytes.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingUi.h"
#include "support/ScopedInternetProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using Response = LoopbackHttpServer::Response;
using Progress = std::vector<std::pair<uint64_t, uint64_t>>;

// Five pauses, 5000 to 9000 ms, are what the fake platform records when every attempt of a first
// run fails before the Retry/Cancel box appears; the always-cut-short test shows five requests,
// these five pauses and one box.
const std::vector<DWORD> kFirstRunPauses = {5000, 6000, 7000, 8000, 9000};
// After Retry the run gets four more attempts, so its pauses start at 6000 rather than 5000 and it
// takes one fewer pause before the next box.
const std::vector<DWORD> kLaterRunPauses = {6000, 7000, 8000, 9000};

// Matches the download's progress callback; param is the Progress vector given as the user
// pointer, and each report is appended as a (total, done) pair so tests can check order and
// totals.
void RecordProgress(uint64_t total, uint64_t done, void* param)
{
    static_cast<Progress*>(param)->emplace_back(total, done);
}

// Cancels the whole run from inside a progress report, so the cancellation lands while a body is
// still being read.
void CancelRunOnProgress(uint64_t, uint64_t, void*) { CancelRun(); }

// Builds a response with the given body as an octet stream; tests change the status or fault
// fields on the returned copy before registering it.
Response Body(std::string body)
{
    Response response;
    response.headers = {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}};
    response.body = std::move(body);
    return response;
}

class HttpDownloadTest : public ::testing::Test {
protected:

    // With no progress vector the download gets a null callback as well as a null param, so
    // reporting is off rather than pointed at nothing.
    bool Download(const std::wstring& url, CByteArray& buffer, Progress* progress = nullptr)
    {
        return DownloadToBuffer(session, url.c_str(), buffer, progress ? RecordProgress : nullptr, progress, ui);
    }

    // A URL whose every attempt fails within milliseconds: nothing listens on its port.
    std::wstring UnreachableUrl() const
    {
        return L"http://127.0.0.1:" + std::to_wstring(closedPort.Number()) + L"/setup.exe";
    }

    // installed is declared after platform because it takes platform at construction; members are
    // destroyed in reverse order, so the fake is uninstalled before platform itself goes away.
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    LoopbackHttpServer server;
    ClosedPort closedPort;
    // Direct access keeps attempts on the loopback server instead of any proxy configured on the
    // machine.
    CInternetSession session{L"Fetchwright unit tests", 1, INTERNET_OPEN_TYPE_DIRECT};
};

TEST_F(HttpDownloadTest, UnreachableServerPausesFiveTimesThenAsksAndCancelReturnsFalse)
{
    // The first box takes this queued answer, and cancelling there ends the download with false.
    ui.QueueAnswer(IDCANCEL);
    CByteArray buffer;
    EXPECT_FALSE(Download(UnreachableUrl(), buffer));

    EXPECT_EQ(kFirstRunPauses, platform.Sleeps());
    const auto boxes = ui.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Can not download files required to install Kelvara Lantern Rise! Please check your Internet "
              L"connection, as well as make you sure that your firewall, antivirus or other security software "
              L"doesn't block Kelvara Lantern Rise Installer from accessing Internet, and try again.",
              boxes[0].text);
    EXPECT_EQ(L"Kelvara Lantern Rise Installer", boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL | MB_ICONERROR), boxes[0].type);
}

TEST_F(HttpDownloadTest, RetryGivesFourMoreAttemptsThenAsksAgain)
{
    ui.QueueAnswer(IDRETRY);
    ui.QueueAnswer(IDCANCEL);
    CByteArray buffer;
    EXPECT_FALSE(Download(UnreachableUrl(), buffer));

    // Nine pauses in all, 5000..9000 then 6000..9000, with a box after each run of failures.
    std::vector<DWORD> expected = kFirstRunPauses;
    expected.insert(expected.end(), kLaterRunPauses.begin(), kLaterRunPauses.end());
    EXPECT_EQ(expected, platform.Sleeps());
    EXPECT_EQ(2u, ui.Boxes().size());
}

TEST_F(HttpDownloadTest, CancelledRunStartsNoAttemptAndAsksNothing)
{
    server.Respond("/setup.exe", Body("MZ"));
    // The run is cancelled before DownloadToBuffer is called, so the checks below show that
    // cancellation is tested before the first request goes out.
    CancelRun();
    CByteArray buffer;
    EXPECT_FALSE(Download(server.Url("/setup.exe"), buffer));

    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(HttpDownloadTest, CancelDuringAFailingAttemptEndsWithoutPauseOrBox)
{
    Response cut = Body(BinaryPattern(200000));
    // The server drops the connection at 100000 of 200000 bytes, but CancelRunOnProgress cancels
    // at the first report; after a cancelled attempt there is no pause and no box, and no second
    // request.
    cut.dropAfterBodyBytes = 100000;
    server.Respond("/setup.exe", cut);
    CByteArray buffer;
    EXPECT_FALSE(DownloadToBuffer(session, server.Url("/setup.exe").c_str(), buffer, CancelRunOnProgress, nullptr,
                                  ui));

    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(HttpDownloadTest, ABodyStillArrivingAtCancelIsNotTaken)
{
    // The whole 300000-byte body is on offer, yet cancelling during its progress makes the
    // download return false.
    server.Respond("/app.deploy", Body(BinaryPattern(300000)));
    CByteArray buffer;
    EXPECT_FALSE(DownloadToBuffer(session, server.Url("/app.deploy").c_str(), buffer, CancelRunOnProgress, nullptr,
                                  ui));

    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_TRUE(platform.Sleeps().empty());
}

// No attempt waits forever: silence before the answer or in the middle of the body ends it.
TEST_F(HttpDownloadTest, AStalledTransferFailsTheAttemptAfterItsSilenceLimit)
{
    Response silent = Body("never");
    silent.neverAnswer = true;
    server.Respond("/silent.bin", silent);
    Response stalled = Body(BinaryPattern(200000));
    stalled.stallAfterBodyBytes = 70000;
    server.Respond("/stalled.bin", stalled);
    const DWORD limit = 1500;
    // One attempt is silent before any answer, the other stops after 70000 body bytes; the silence
    // limit must end both.
    for (const char* path : {"/silent.bin", "/stalled.bin"}) {
        SCOPED_TRACE(path);
        CByteArray buffer;
        CByteArraySink sink(buffer);
        const auto start = std::chrono::steady_clock::now();
        try {
            // FetchOnce is a single attempt with an explicit silence limit in milliseconds; it
            // reports failure by throwing, so reaching the next line means the stall was not
            // noticed.
            FetchOnce(session, server.Url(path).c_str(), sink, nullptr, nullptr, nullptr, nullptr, limit);
            ADD_FAILURE() << "the attempt did not fail";
        } catch (CException* e) {
            CExceptionPtr guard(e);
            EXPECT_NE(nullptr, dynamic_cast<CInternetException*>(e));
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // limit - 100 gives 100 ms of timer slack below 1500; under 3 * limit (4500 ms) shows that
        // this limit, and no longer wait, ended the attempt.
        EXPECT_GE(waited, limit - 100);
        EXPECT_LT(waited, 3 * limit);
    }
}

TEST_F(HttpDownloadTest, BodyLargerThanOneReadArrivesWholeWithProgress)
{
    // 300001 bytes cannot arrive in one read, so progress must be reported at least twice.
    const std::string body = BinaryPattern(300001);
    server.Respond("/software/big.bin", Body(body));
    CByteArray buffer;
    Progress progress;
    ASSERT_TRUE(Download(server.Url("/software/big.bin"), buffer, &progress));

    // Comparing with EXPECT_TRUE keeps a failure from printing 300 KB of binary; the message gives
    // only the received size.
    EXPECT_TRUE(Contents(buffer) == body) << "received " << buffer.GetSize() << " bytes";
    ASSERT_GE(progress.size(), 2u);
    // Every report carries the full size as its total, and the done count must rise strictly from
    // one report to the next.
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(body.size(), progress[i].first);
        if (i > 0) {
            EXPECT_GT(progress[i].second, progress[i - 1].second);
        }
    }
    EXPECT_EQ(body.size(), progress.back().second);
    EXPECT_TRUE(platform.Sleeps().empty());

    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/software/big.bin", requests[0].path);
}

TEST_F(HttpDownloadTest, BodyWithoutContentLengthIsReadToTheEndWithoutProgress)
{
    Response response = Body(BinaryPattern(150000));
    response.sendContentLength = false;
    server.Respond("/manifest", response);
    CByteArray buffer;
    Progress progress;
    ASSERT_TRUE(Download(server.Url("/manifest"), buffer, &progress));

    EXPECT_TRUE(Contents(buffer) == response.body) << "received " << buffer.GetSize() << " bytes";
    // Without Content-Length the total is unknown, and no progress is reported at all, not even a
    // final one.
    EXPECT_TRUE(progress.empty());
}

TEST_F(HttpDownloadTest, BodyOfExactlyOneSmallReadReportsProgressOnce)
{
    const std::string body = BinaryPattern(4096);
    server.Respond("/page.bin", Body(body));
    CByteArray buffer;
    Progress progress;
    ASSERT_TRUE(Download(server.Url("/page.bin"), buffer, &progress));

    EXPECT_TRUE(Contents(buffer) == body);
    // A body that fits in one read gives exactly one report, with done equal to total.
    EXPECT_EQ((Progress{{4096, 4096}}), progress);
}

TEST_F(HttpDownloadTest, EmptyBodyGivesAnEmptyBuffer)
{
    server.Respond("/empty.txt", Body(""));
    CByteArray buffer;
    // Preset to 10 bytes so that a size of 0 afterwards proves the buffer was emptied, not merely
    // left untouched.
    buffer.SetSize(10);   // whatever the caller held is replaced
    Progress progress;
    ASSERT_TRUE(Download(server.Url("/empty.txt"), buffer, &progress));
    EXPECT_EQ(0, buffer.GetSize());
    EXPECT_TRUE(progress.empty());
}

// Error pages are not content: the attempt fails and the next one gets the real body.
TEST_F(HttpDownloadTest, ErrorStatusIsRetriedAndTheSuccessReturned)
{
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        const std::string path = "/app" + std::to_string(status) + ".manifest";
        Response failure = Body("<html>Not here</html>");
        failure.status = status;
        // The error answer is served once and the good body after it, so each path takes two
        // requests and one pause: four requests and two 5000 ms pauses over both statuses.
        server.RespondOnce(path, failure);
        server.Respond(path, Body("<assembly/>"));

        CByteArray buffer;
        ASSERT_TRUE(Download(server.Url(path), buffer));
        EXPECT_EQ("<assembly/>", Contents(buffer));
    }
    EXPECT_EQ(4u, server.Requests().size());
    EXPECT_EQ((std::vector<DWORD>{5000, 5000}), platform.Sleeps());
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(HttpDownloadTest, BodyCutShortIsRetriedFromOffsetZero)
{
    const std::string body = BinaryPattern(200000);
    // Filling the cut attempt with 'X' makes any bytes kept from the first attempt, or a retry
    // that resumes at the wrong offset, show up in the final buffer.
    Response cut = Body(std::string(body.size(), 'X'));   // a first attempt with other bytes shows misplacement
    cut.dropAfterBodyBytes = 130000;
    server.RespondOnce("/setup.exe", cut);
    server.Respond("/setup.exe", Body(body));
    CByteArray buffer;
    Progress progress;
    ASSERT_TRUE(Download(server.Url("/setup.exe"), buffer, &progress));

    EXPECT_TRUE(Contents(buffer) == body) << "received " << buffer.GetSize() << " bytes";
    EXPECT_EQ(2u, server.Requests().size());
    EXPECT_EQ(std::vector<DWORD>{5000}, platform.Sleeps());
    // The running total starts again with the second attempt.
    ASSERT_FALSE(progress.empty());
    size_t restarts = 0;
    // A report whose done count does not rise above the previous one marks the count starting
    // again; exactly one such drop means the second attempt began counting from zero.
    for (size_t i = 1; i < progress.size(); ++i)
        if (progress[i].second <= progress[i - 1].second) ++restarts;
    EXPECT_EQ(1u, restarts);
    EXPECT_EQ((std::pair<uint64_t, uint64_t>(body.size(), body.size())), progress.back());
}

TEST_F(HttpDownloadTest, BodyAlwaysCutShortIsAFailedDownload)
{
    Response cut = Body(BinaryPattern(50000));
    cut.dropAfterBodyBytes = 1000;
    // Every attempt is cut after 1000 of 50000 bytes, so the whole first run fails: five requests,
    // the first-run pauses, then one box.
    server.Respond("/setup.exe", cut);
    CByteArray buffer;
    EXPECT_FALSE(Download(server.Url("/setup.exe"), buffer));

    EXPECT_EQ(5u, server.Requests().size());
    EXPECT_EQ(kFirstRunPauses, platform.Sleeps());
    EXPECT_EQ(1u, ui.Boxes().size());
}

// As the installer fetches: a session with the system's own settings, which name a proxy, and
// a URL on the built-in host, which the proxy receives as an absolute URI.
TEST_F(HttpDownloadTest, ThroughTheSystemProxyTheHostIsNamedInTheRequest)
{
    const std::string body = BinaryPattern(90000);
    server.Respond("download.kelvara.example", "/software/pkg.bin", Body(body));
    // The proxy settings point at the loopback server's port, and the session below opens with the
    // preconfigured settings, so it picks them up.
    const ScopedInternetProxy proxy(server.Port());
    CInternetSession installerSession(L"Lantern Rise Installer", 1, PRE_CONFIG_INTERNET_ACCESS);

    CByteArray buffer;
    ASSERT_TRUE(DownloadToBuffer(installerSession, L"http://download.kelvara.example/software/pkg.bin", buffer,
                                 nullptr, nullptr, ui));
    EXPECT_TRUE(Contents(buffer) == body);
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    // Through a proxy the request line carries the absolute URI, so the target must begin with the
    // scheme and host.
    EXPECT_EQ(0u, requests[0].target.find("http://download.kelvara.example")) << requests[0].target;
    EXPECT_EQ("download.kelvara.example", requests[0].host);
    // The User-Agent is the session's agent name, showing that the download used the session it
    // was given.
    EXPECT_EQ("Lantern Rise Installer", requests[0].Header("User-Agent"));
    EXPECT_TRUE(platform.Sleeps().empty());
}

}  // namespace
