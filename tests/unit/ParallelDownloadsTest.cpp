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
#include <utility>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Response = LoopbackHttpServer::Response;
// Wraps LoopbackHttpServer::Answer so callers pass only a body and an optional delay.
Response Body(std::string body, unsigned delayMilliseconds = 0)
{
    return LoopbackHttpServer::Answer(std::move(body), delayMilliseconds);
}

// Members are built in declaration order: the fake platform is installed first, temp comes before
// mirror, and the session connects directly. highestReceived and wentBack are atomics so the
// progress callback can update them from whichever thread reports.
class ParallelDownloadsTest : public ::testing::Test {
protected:
    // Serves count files of distinct contents; returns them.
    std::vector<std::string> Serve(int count, size_t size, unsigned delayMilliseconds = 0)
    {
        std::vector<std::string> bodies;
        for (int i = 0; i < count; ++i) {
            // BinaryPattern(size + i) gives every file a different length, so a body written under
            // the wrong name would not match.
            std::string body = BinaryPattern(size + static_cast<size_t>(i));
            server.Respond("/files/" + std::to_string(i) + ".deploy", Body(body, delayMilliseconds));
            bodies.push_back(std::move(body));
        }
        return bodies;
    }
    void List(int count)
    {
        // Adds one entry with no digest for each path that Serve registered, named i.deploy.
        // Indices match Serve's, so outcome.givenUp equals the number in the path.
        for (int i = 0; i < count; ++i)
            files.Add(FileToDownload{server.Url("/files/" + std::to_string(i) + ".deploy").c_str(),
                                     (std::to_wstring(i) + L".deploy").c_str(), FileDigest()});
    }
    std::wstring Mirrored(const std::wstring& name) const { return mirror.GetPath().GetString() + name; }
    BatchOutcome Run()
    {
        // Run reports the running byte total of the batch through this callback. The callback
        // records whether any report fell below the highest one seen so far.
        return DownloadFilesSideBySide(session, mirror, files, ui, [](uint64_t received, void* param) {
            auto* test = static_cast<ParallelDownloadsTest*>(param);
            uint64_t seen = test->highestReceived.load();
            if (received < seen) test->wentBack = true;
            // On failure compare_exchange_weak reloads seen, so the loop stops once the stored
            // value is at least received. For example, reports of 500 and 300 racing leave 500.
            while (received > seen && !test->highestReceived.compare_exchange_weak(seen, received)) {}
        }, this);
    }
    // The requests for one path, in order.
    std::vector<LoopbackHttpServer::Request> RequestsFor(const std::string& path) const
    {
        // Requests are matched by exact path and kept in arrival order, so retries follow the
        // first attempt.
        std::vector<LoopbackHttpServer::Request> found;
        for (const auto& request : server.Requests())
            if (request.path == path) found.push_back(request);
        return found;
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
    std::atomic<bool> wentBack{false};
};

// An answer with these header lines, cut after cutAfter bytes of its body.
Response Answer(int status, std::string body, LoopbackHttpServer::Headers headers, size_t cutAfter = LoopbackHttpServer::kWholeBody)
{
    Response response = Body(std::move(body));
    response.status = status;
    response.headers = std::move(headers);
    response.dropAfterBodyBytes = cutAfter;
    return response;
}

std::vector<BYTE> FromHex(const std::string& hex)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST_F(ParallelDownloadsTest, EveryFileArrivesWholeOverSeveralConnectionsAtOnce)
{
    // Twelve files of 150000 + i bytes each, every answer held back 300 ms.
    const std::vector<std::string> bodies = Serve(12, 150000, 300);
    List(12);
    const auto start = std::chrono::steady_clock::now();
    const BatchOutcome outcome = Run();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(outcome.complete);
    // A givenUp of -1 means no file was abandoned.
    EXPECT_EQ(-1, outcome.givenUp);
    uint64_t total = 0;
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(FileContents(Mirrored(std::to_wstring(i) + L".deploy")) == bodies[static_cast<size_t>(i)]) << i;
        total += bodies[static_cast<size_t>(i)].size();
    }
    // The final total equals the sum of all sizes, so each byte is counted once across the
    // connections.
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
    // Only file 3 answers 404; the other seven succeed.
    Response missing = Body("<html>gone</html>");
    missing.status = 404;
    server.Respond("/files/3.deploy", missing);
    List(8);
    // Cancel answers the single box that follows file 3's attempts.
    ui.QueueAnswer(IDCANCEL);

    const BatchOutcome outcome = Run();

    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(3, outcome.givenUp);
    ASSERT_EQ(1u, ui.Boxes().size());
    EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL | MB_ICONERROR), ui.Boxes()[0].type);
    // Each failed attempt is followed by a pause, the fifth included, and each pause is 1000 ms
    // longer than the last. The fake platform records the pauses instead of waiting.
    EXPECT_EQ((std::vector<DWORD>{5000, 6000, 7000, 8000, 9000}), platform.Sleeps());
    // The partial file of a file that was given up is deleted.
    EXPECT_FALSE(Exists(Mirrored(L"3.deploy")));
    int attempts = 0;
    for (const auto& request : server.Requests()) attempts += request.path == "/files/3.deploy";
    EXPECT_EQ(5, attempts);
}

TEST_F(ParallelDownloadsTest, AFileThatCannotBeWrittenStopsTheBatchWithTheFileError)
{
    Serve(3, 1000);
    List(3);
    // Pointing file 1 into a folder that does not exist makes opening it for writing fail.
    files[1].path = L"no such folder\\1.deploy";
    try {
        Run();
        FAIL() << "nothing was thrown";
    } catch (CException* e) {
        CExceptionPtr guard(e);
        // The CFileException reaches the caller instead of becoming a failed attempt.
        EXPECT_NE(nullptr, dynamic_cast<CFileException*>(e));
    }
    EXPECT_TRUE(ui.Boxes().empty()) << "a file error is not retried";
}

TEST_F(ParallelDownloadsTest, AfterCancelNoRequestStarts)
{
    Serve(20, 300000, 200);
    List(20);
    // The canceller waits until three requests have arrived, or up to 5000 ms, then cancels from
    // another thread while Run is still blocked.
    std::thread canceller([this] {
        server.WaitForRequests(3, 5000);
        CancelRun();
    });
    const BatchOutcome outcome = Run();
    canceller.join();
    const size_t requestsAtEnd = server.Requests().size();

    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(-1, outcome.givenUp);
    // No more requests than there are parallel connections means no connection started another
    // file after the cancel.
    EXPECT_LE(requestsAtEnd, static_cast<size_t>(kParallelDownloads)) << "requests started after Cancel";
    EXPECT_TRUE(ui.Boxes().empty());
}

// A transfer cut short is continued where it stopped when the server can name the part that
// is missing; otherwise, and whenever its answer does not fit what arrived, the file starts
// over. Either way the next attempt follows at once, and the file is the body, byte for byte.
TEST_F(ParallelDownloadsTest, ACutTransferIsContinuedOrStartedOverAsTheServerAnswers)
{
    const std::string body = BinaryPattern(300000);
    // These bytes have the same length as the body, so a file that kept any of them would fail the
    // comparison.
    const std::string other(body.size(), 'X');   // bytes that must not stay in the file
    const std::string etag = "\"49e0-7\"", date = "Tue, 01 Oct 2024 10:00:00 GMT";
    const LoopbackHttpServer::Headers withEtag = {{"ETag", etag}, {"Last-Modified", date}};
    // A 206 carrying the last 200000 bytes, with a Content-Range that starts at offset 100000, is
    // the right answer to a resumed request.
    const Response rest = Answer(206, body.substr(100000), {{"ETag", etag}, {"Content-Range", "bytes 100000-299999/300000"}});
    // The first answers are served once each, in order, and the standing answer serves every later
    // request. ranges and ifRanges give the expected Range and If-Range header of each request,
    // empty for none.
    struct Case {
        const char* name;
        std::vector<Response> first;   // the answers before the standing one
        Response standing;
        std::vector<std::string> ranges, ifRanges;   // of each request
    };
    // For example, in the 416 case the first attempt gets 100000 X bytes with an ETag. The resume
    // request (Range bytes=100000-, If-Range the ETag) gets 416, so the third request asks for no
    // range and gets the whole body. Without an ETag the Last-Modified date goes in If-Range. A
    // 206 whose range starts at 0 does not fit offset 100000 and is discarded. With no validator,
    // no range is asked for.
    const std::vector<Case> cases = {
        {"206: the rest", {Answer(200, body, withEtag, 100000)}, rest, {"", "bytes=100000-"}, {"", etag}},
        {"206 after a date", {Answer(200, body, {{"Last-Modified", date}}, 100000)},
         Answer(206, body.substr(100000), {{"Content-Range", "bytes 100000-299999/300000"}}),
         {"", "bytes=100000-"}, {"", date}},
        {"200: ranges not served or the body changed", {Answer(200, other, withEtag, 100000)},
         Answer(200, body, {{"ETag", "\"new\""}}), {"", "bytes=100000-"}, {"", etag}},
        {"416: the whole body at once", {Answer(200, other, withEtag, 100000), Answer(416, "", {{"Content-Range", "bytes */300000"}})},
         Answer(200, body, withEtag), {"", "bytes=100000-", ""}, {"", etag, ""}},
        {"206 that does not fit: the whole body at once",
         {Answer(200, other, withEtag, 100000), Answer(206, other, {{"Content-Range", "bytes 0-299999/300000"}})},
         Answer(200, body, withEtag), {"", "bytes=100000-", ""}, {"", etag, ""}},
        {"no validator: the whole body", {Answer(200, other, {}, 100000)}, Answer(200, body, {}), {"", ""}, {"", ""}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = "/cut/" + std::to_string(i) + ".deploy";
        for (const Response& answer : c.first) server.RespondOnce(path, answer);
        server.Respond(path, c.standing);
        // The file list and the progress peak are reset for each case; answers registered for
        // earlier paths stay but are never requested.
        files.RemoveAll();
        files.Add(FileToDownload{server.Url(path).c_str(), (std::to_wstring(i) + L".deploy").c_str(), FileDigest()});
        highestReceived = 0;

        EXPECT_TRUE(Run().complete);
        EXPECT_TRUE(FileContents(Mirrored(std::to_wstring(i) + L".deploy")) == body);
        const auto requests = RequestsFor(path);
        ASSERT_EQ(c.ranges.size(), requests.size());
        for (size_t r = 0; r < requests.size(); ++r) {
            EXPECT_EQ(c.ranges[r], requests[r].Header("Range")) << "request " << r;
            EXPECT_EQ(c.ifRanges[r], requests[r].Header("If-Range")) << "request " << r;
        }
        // Progress ends at exactly the body size, so bytes thrown away when starting over are not
        // counted on top of the new ones.
        EXPECT_EQ(body.size(), highestReceived.load());
    }
    // This is checked across all cases: even a file that starts over never reports a smaller count
    // than before.
    EXPECT_FALSE(wentBack) << "the progress went back";
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(ui.Boxes().empty());
}

// A server that always starts the body over and always cuts it at the same place: after the
// first attempt none gets further, and the attempts are used up as any failures are.
TEST_F(ParallelDownloadsTest, AttemptsThatGetTheFileNoFurtherAreCounted)
{
    // Every request gets a fresh 200 cut at 100000 bytes, so a resumed request starts from zero
    // again and never gets further.
    server.Respond("/files/0.deploy", Answer(200, BinaryPattern(300000), {{"ETag", "\"a\""}}, 100000));
    List(1);
    ui.QueueAnswer(IDCANCEL);

    const BatchOutcome outcome = Run();

    EXPECT_EQ(0, outcome.givenUp);
    // Six requests but five pauses: the first attempt made progress and was continued at once.
    // Each of the next five got no further and counted as a failure.
    EXPECT_EQ(6u, RequestsFor("/files/0.deploy").size());
    EXPECT_EQ((std::vector<DWORD>{5000, 6000, 7000, 8000, 9000}), platform.Sleeps());
    EXPECT_EQ(1u, ui.Boxes().size());
    EXPECT_FALSE(Exists(Mirrored(L"0.deploy")));
}

// A file whose manifest gives its hash is taken only when it matches: otherwise the attempt
// fails, and the next one fetches the file whole; once the user gives up, the reason is the
// user's to read.
TEST_F(ParallelDownloadsTest, AFileIsCheckedAgainstItsDigest)
{
    const std::string body = "hello";
    const FileDigest sha256{DigestAlgorithm::Sha256,
                            FromHex("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824")};
    // right.deploy is checked with SHA-1 and once.deploy with SHA-256, so both algorithms are
    // exercised.
    const FileDigest sha1{DigestAlgorithm::Sha1, FromHex("aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d")};
    const LoopbackHttpServer::Headers withEtag = {{"ETag", "\"h\""}};
    // A wrong body of the same length, served once; the standing answer that follows is the right
    // one.
    server.RespondOnce("/once.deploy", Answer(200, "jello", withEtag));
    server.Respond("/once.deploy", Answer(200, body, withEtag));
    server.Respond("/right.deploy", Answer(200, body, withEtag));
    files.Add(FileToDownload{server.Url("/once.deploy").c_str(), L"once.deploy", sha256});
    files.Add(FileToDownload{server.Url("/right.deploy").c_str(), L"right.deploy", sha1});

    EXPECT_TRUE(Run().complete);
    EXPECT_EQ(body, FileContents(Mirrored(L"once.deploy")));
    EXPECT_EQ(body, FileContents(Mirrored(L"right.deploy")));
    const auto again = RequestsFor("/once.deploy");
    ASSERT_EQ(2u, again.size());
    // After a hash mismatch the retry asks for no Range, even though the ETag would allow
    // resuming.
    EXPECT_EQ("", again[1].Header("Range")) << "fetched whole again";
    EXPECT_EQ(std::vector<DWORD>{5000}, platform.Sleeps());

    server.Respond("/wrong.deploy", Answer(200, "jello", withEtag));
    files.RemoveAll();
    files.Add(FileToDownload{server.Url("/wrong.deploy").c_str(), L"wrong.deploy", sha256});
    ui.QueueAnswer(IDCANCEL);
    const BatchOutcome outcome = Run();

    EXPECT_EQ(0, outcome.givenUp);
    // The reason is marked as told to the user, and its text is the bare reason without the
    // product's download-failure prefix.
    EXPECT_TRUE(outcome.givenUpFailure.toldToUser);
    EXPECT_EQ(L"What arrived from " + server.Url("/wrong.deploy") + L" does not match the hash that its manifest gives.",
              std::wstring(outcome.givenUpFailure.text.GetString()));
    // Five failed attempts, then the box, after which the file is deleted.
    EXPECT_EQ(5u, RequestsFor("/wrong.deploy").size());
    EXPECT_FALSE(Exists(Mirrored(L"wrong.deploy")));
}

}  // namespace
