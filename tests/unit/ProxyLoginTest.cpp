// A proxy that asks for a login: the prompt, which downloads and event reports share its
// answer, and what is told when no login gets through. The local server plays the proxy
// (Basic, "ada"/"s3cret"); the recording owner answers the prompts as the user would.
#include "services/ProxyLogin.h"

#include "services/EventsTracker.h"
#include "services/HttpDownload.h"
#include "services/ParallelDownloads.h"
#include "support/Bytes.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingUi.h"
#include "support/ScopedInternetProxy.h"
#include "support/PrivateTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using Response = LoopbackHttpServer::Response;
Response Body(std::string body, unsigned delayMilliseconds = 0)
{
    return LoopbackHttpServer::Answer(std::move(body), delayMilliseconds);
}

const char kLogin[] = "ada:s3cret";
const wchar_t kPackageUrl[] = L"http://download.kelvara.example/software/prerequisites/package.exe";

class ProxyLoginTest : public ::testing::Test {
protected:
    ProxyLoginTest()
    {
        server.RequireProxyLogin("ada", "s3cret");
        server.Respond("download.kelvara.example", "/software/prerequisites/package.exe", Body("MZ package"));
    }

    bool Fetch(DownloadFailure& failure)
    {
        CByteArray buffer;
        CByteArraySink sink(buffer);
        return FetchOnce(session, kPackageUrl, sink, nullptr, nullptr, &ui, &failure);
    }
    // The logins that came with the requests the proxy let through, and how many it refused.
    std::vector<std::string> LoginsLetThrough(const std::string& path) const
    {
        std::vector<std::string> logins;
        for (const auto& request : server.Requests())
            if (request.path == path && LoopbackHttpServer::ProxyLoginOf(request) == kLogin) logins.push_back(kLogin);
        return logins;
    }

    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    LoopbackHttpServer server;
    ScopedInternetProxy proxy{server.Port()};
    CInternetSession session{L"Lantern Rise Installer", 1, INTERNET_OPEN_TYPE_PRECONFIG};
};

TEST_F(ProxyLoginTest, SixDownloadsThatMeetTheLoginTogetherBringUpOnePrompt)
{
    PrivateTempFolder temp;
    CPrivateFolder mirror{PrivateFolderUse::Mirror};
    CArray<FileToDownload> files;
    for (int i = 0; i < kParallelDownloads; ++i) {
        const std::string path = "/app/" + std::to_string(i) + ".deploy";
        server.Respond("download.kelvara.example", path, Body(BinaryPattern(50000 + static_cast<size_t>(i))));
        files.Add(FileToDownload{(L"http://download.kelvara.example/app/" + std::to_wstring(i) + L".deploy").c_str(),
                                 (std::to_wstring(i) + L".deploy").c_str(), FileDigest()});
    }
    ui.QueueProxyLogin(L"ada", L"s3cret");
    // The user takes a moment to type: every download meets the 407 meanwhile.
    ui.onProxyLogin = [&](HINTERNET) { server.WaitForRequests(kParallelDownloads, 5000); };

    const BatchOutcome outcome = DownloadFilesSideBySide(session, mirror, files, ui, nullptr, nullptr);

    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(1, ui.ProxyLoginPrompts());
    for (int i = 0; i < kParallelDownloads; ++i) {
        const std::string path = "/app/" + std::to_string(i) + ".deploy";
        EXPECT_EQ(BinaryPattern(50000 + static_cast<size_t>(i)), FileContents(mirror.GetPath().GetString() + std::to_wstring(i) + L".deploy"));
        EXPECT_EQ(1u, LoginsLetThrough(path).size()) << path;
    }
    EXPECT_TRUE(platform.Sleeps().empty());   // no attempt failed
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(ProxyLoginTest, AWrongLoginBringsThePromptAgainAndTheRightOneGetsThrough)
{
    ui.QueueProxyLogin(L"ada", L"guess");
    ui.QueueProxyLogin(L"ada", L"s3cret");
    DownloadFailure failure;
    ASSERT_TRUE(Fetch(failure)) << failure.text.GetString();
    EXPECT_EQ(2, ui.ProxyLoginPrompts());

    // The next request carries the login from the start: no prompt, no failure.
    ASSERT_TRUE(Fetch(failure));
    EXPECT_EQ(2, ui.ProxyLoginPrompts());
    EXPECT_EQ(2u, LoginsLetThrough("/software/prerequisites/package.exe").size());
}

TEST_F(ProxyLoginTest, CancelInThePromptFailsTheAttemptSayingTheProxyRefusedIt)
{
    DownloadFailure failure;
    EXPECT_FALSE(Fetch(failure));   // the prompt's answer: Cancel
    EXPECT_EQ(1, ui.ProxyLoginPrompts());
    EXPECT_EQ(std::wstring(L"The proxy server refused the download of ") + kPackageUrl +
                  L": it asks for a login, and it was given none that it accepts.",
              failure.text.Str());
    EXPECT_TRUE(failure.toldToUser);

    // Declined: the run's next attempts fail the same way without asking again.
    EXPECT_FALSE(Fetch(failure));
    EXPECT_EQ(1, ui.ProxyLoginPrompts());
}

TEST_F(ProxyLoginTest, ThreePromptsInAllThenAttemptsFailUnaskedUntilTheUserChoosesRetry)
{
    for (int i = 0; i < CProxyLogin::kPromptsInARow; ++i) ui.QueueProxyLogin(L"ada", L"guess");
    ui.QueueProxyLogin(L"ada", L"s3cret");
    ui.QueueAnswer(IDRETRY);
    CByteArray buffer;
    DownloadFailure lastFailure;
    EXPECT_TRUE(DownloadToBuffer(session, kPackageUrl, buffer, nullptr, nullptr, ui, UINT64_MAX, nullptr, &lastFailure));

    EXPECT_EQ("MZ package", Contents(buffer));
    // Three prompts for the first attempt, none for the next four, one more after Retry.
    EXPECT_EQ(CProxyLogin::kPromptsInARow + 1, ui.ProxyLoginPrompts());
    EXPECT_EQ((std::vector<DWORD>{5000, 6000, 7000, 8000, 9000}), platform.Sleeps());
    EXPECT_EQ(1u, ui.Boxes().size());
}

TEST_F(ProxyLoginTest, EventReportsWaitInTheirPlaceForTheLoginADownloadGets)
{
    Response answer;
    answer.body = "<ok/>";
    server.Respond("events.kelvara.example", "/WebService.php", answer);
    CEventsTracker tracker;
    for (const wchar_t* category : {L"Installer started", L"Windows Version", L"Memory Amount"})
        tracker.SendEvent(category, L"");
    // The first report meets the 407 and waits; while it waits the proxy refuses one more,
    // sent with the wrong login the download's first prompt gave. Neither counts as unanswered
    // (two such would end the reporting).
    const auto refusedWithTheWrongLogin = [&] {
        for (const auto& request : server.Requests())
            if (request.path == "/WebService.php" && LoopbackHttpServer::ProxyLoginOf(request) == "ada:guess") return true;
        return false;
    };
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    // A wait at the end of a run does not wait for a login that no prompt can give any more.
    const DWORD waitStarted = ::GetTickCount();
    EXPECT_TRUE(tracker.WaitUntilSent(5000));
    EXPECT_LT(::GetTickCount() - waitStarted, 2000u);
    ui.QueueProxyLogin(L"ada", L"guess");
    ui.QueueProxyLogin(L"ada", L"s3cret");
    std::atomic<int> prompts{0};
    ui.onProxyLogin = [&](HINTERNET) {
        if (++prompts == 2)
            for (int waited = 0; !refusedWithTheWrongLogin() && waited < 5000; waited += 10) ::Sleep(10);
    };
    DownloadFailure failure;
    ASSERT_TRUE(Fetch(failure)) << failure.text.GetString();

    ASSERT_TRUE(tracker.WaitUntilSent(10000));
    std::vector<std::string> delivered;
    int refused = 0;
    for (const auto& request : server.Requests()) {
        if (request.path != "/WebService.php") continue;
        if (LoopbackHttpServer::ProxyLoginOf(request) != kLogin) {
            ++refused;
            continue;
        }
        const size_t begin = request.body.find("<category xsi:type=\"xsd:string\">") + 32;
        delivered.push_back(request.body.substr(begin, request.body.find("</category>") - begin));
    }
    EXPECT_EQ((std::vector<std::string>{"Installer started", "Windows Version", "Memory Amount"}), delivered);
    EXPECT_GE(refused, 2);
}

}  // namespace
