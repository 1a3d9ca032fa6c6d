// CPrerequisite::Download as the installer makes it: through the system's proxy setting, which
// names the local server, from the built-in addresses; only the pinned fake packages pass, and
// each is held in its private folder where nobody can change it. The fake platform takes the
// pauses, the recording dialog answers the Retry/Cancel box.
#include "prerequisites/MsIePrerequisite.h"
#include "prerequisites/Net4ClientPrerequisite.h"
#include "prerequisites/WindowsInstallerPrerequisite.h"
#include "services/RunCancellation.h"
#include "support/Bytes.h"
#include "support/FakePackages.h"
#include "support/FakePlatform.h"
#include "support/LoopbackHttpServer.h"
#include "support/PrivateTempFolder.h"
#include "support/RecordingUi.h"
#include "support/ScopedInternetProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Response = LoopbackHttpServer::Response;
using Progress = std::vector<std::pair<uint64_t, uint64_t>>;

// Five pauses starting at 5000 ms and growing by 1000 ms, taken before the first Retry/Cancel box
// of a download.
const std::vector<DWORD> kFirstRunPauses = {5000, 6000, 7000, 8000, 9000};
const wchar_t kRetryText[] =
    L"Can not download files required to install Kelvara Lantern Rise! Please check your Internet connection, as "
    L"well as make you sure that your firewall, antivirus or other security software doesn't block Kelvara Lantern "
    L"Rise Installer from accessing Internet, and try again.";

// Appends each (total, done) pair that the download reports, in call order.
void RecordProgress(uint64_t total, uint64_t done, void* param)
{
    static_cast<Progress*>(param)->emplace_back(total, done);
}

// Each wide character is narrowed to one byte, which is why only ASCII names and URLs are passed
// in.
std::string Narrow(const CString& text) { return std::string(text.GetString(), text.GetString() + text.GetLength()); }

// "http://host/path" as the server's (host, path).
std::pair<std::string, std::string> HostAndPath(const CString& url)
{
    const std::string text = Narrow(url).substr(7);
    const size_t slash = text.find('/');
    return {text.substr(0, slash), text.substr(slash)};
}

// A binary answer with the given status.
Response Body(std::string body, int status = 200)
{
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/octet-stream"}};
    response.body = std::move(body);
    return response;
}

class PrerequisiteDownloadTest : public ::testing::Test {
protected:

    // Registers the answer under the host and path of the prerequisite's URL; the proxy setting
    // routes every request to the local server. With once set, only the first matching request
    // gets this answer.
    void Serve(const CPrerequisite& prerequisite, const Response& response, bool once = false)
    {
        const auto place = HostAndPath(prerequisite.m_strUrl);
        if (once)
            server.RespondOnce(place.first, place.second, response);
        else
            server.Respond(place.first, place.second, response);
    }

    // Built in declaration order: the temp folder first, then the installed fake platform, the UI,
    // the server and the proxy aimed at the server's port. The prerequisite is built last, from a
    // system description and the UI.
    PrivateTempFolder temp;
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    LoopbackHttpServer server;
    ScopedInternetProxy proxy{server.Port()};
    CWindowsInstaller31Prerequisite windowsInstaller{L"Windows XP x86 (1 cores) Service Pack 2.0", &ui};
};

TEST_F(PrerequisiteDownloadTest, WithoutAUrlNothingIsTriedOrShown)
{
    // A base prerequisite that has no URL.
    CWindowsInstallerPrerequisite anyEngine(L"Windows XP x86 (1 cores) Service Pack 2.0", &ui);
    ASSERT_TRUE(anyEngine.m_strUrl.IsEmpty());

    EXPECT_FALSE(anyEngine.Download());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_TRUE(platform.Sleeps().empty());
    // A missing URL leaves no error text behind either.
    EXPECT_TRUE(anyEngine.m_strLastError.IsEmpty());
}

TEST_F(PrerequisiteDownloadTest, EachPinnedPackageArrivesWholeFromItsServerWithProgress)
{
    CMsIePrerequisite internetExplorer(L"Windows XP x86 (1 cores) Service Pack 2.0", &ui);
    CNet4CPrerequisite net(L"Windows XP x86 (1 cores) Service Pack 2.0", &ui);
    struct Case {
        CPrerequisite* prerequisite;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {&windowsInstaller, "download.kelvara.example", "/software/prerequisites/WindowsInstaller-KB893803-v2-x86.exe"},
        {&internetExplorer, "download.kelvara.example", "/software/prerequisites/IE8-WindowsXP-x86-ENU.exe"},
        {&net, "download.microsoft.com",
         "/download/5/6/2/562A10F9-C9F4-4313-A044-9C94E0A8FAC8/dotNetFx40_Client_x86_x64.exe"},
    };
    for (const Case& c : cases) {
        CPrerequisite& prerequisite = *c.prerequisite;
        SCOPED_TRACE(Narrow(prerequisite.m_strName));
        // The bytes that this URL's pin accepts.
        const std::string package = FakePackageBytes(prerequisite.m_strUrl);
        Serve(prerequisite, Body(package));
        Progress progress;
        prerequisite.m_pfnDownloadProgress = RecordProgress;
        prerequisite.m_pDownloadProgressParam = &progress;

        ASSERT_TRUE(prerequisite.Download());
        const std::wstring path = prerequisite.GetPackagePath().GetString();
        EXPECT_TRUE(FileContents(path) == package) << "the package as it arrived";
        ASSERT_FALSE(progress.empty());
        // Every report carries the package size as its total, and the last one reports all of it
        // done.
        for (const auto& step : progress) EXPECT_EQ(package.size(), step.first);
        EXPECT_EQ(package.size(), progress.back().second);
        EXPECT_TRUE(prerequisite.m_strLastError.IsEmpty());

        const auto requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ("GET", requests.back().method);
        EXPECT_EQ(c.host, requests.back().host);
        EXPECT_EQ(c.path, requests.back().path);
        EXPECT_EQ("Kelvara Lantern Rise Installer", requests.back().Header("User-Agent"));
    }
    // One request per package, so none was retried.
    EXPECT_EQ(3u, server.Requests().size());
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(ui.Boxes().empty());
}

// From the pin to the process the package is held for reading, sharing only reading: no other
// program can write it, rename it or delete it, nor rename its folder.
TEST_F(PrerequisiteDownloadTest, AHeldPackageCannotBeOverwrittenRenamedOrDeleted)
{
    const std::string package = FakePackageBytes(windowsInstaller.m_strUrl);
    Serve(windowsInstaller, Body(package));
    ASSERT_TRUE(windowsInstaller.Download());
    const std::wstring path = windowsInstaller.GetPackagePath().GetString();
    const std::wstring folder = path.substr(0, path.rfind(L'\\'));

    // Opening for writing while sharing everything still fails with a sharing violation, because
    // the installer's handle shares only reading.
    const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    EXPECT_FALSE(::MoveFileW(path.c_str(), (path + L".moved").c_str()));
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    // Renaming the folder fails while a file inside it is open.
    EXPECT_FALSE(::MoveFileW(folder.c_str(), (folder + L".moved").c_str()));
    EXPECT_TRUE(FileContents(path) == package);
}

// A package served from a mirror under another name is still judged by its own name's pin.
TEST_F(PrerequisiteDownloadTest, APackageRedirectedToAMirrorIsPinnedByTheNameItWasAskedFor)
{
    Response redirect;
    redirect.status = 302;
    // The mirror's path has nothing in common with the package's name, so only the name that was
    // asked for can select the pin.
    redirect.headers = {{"Location", "http://mirror.kelvara.example/cdn/7f3a9c?token=1"}};
    Serve(windowsInstaller, redirect);
    const std::string package = FakePackageBytes(windowsInstaller.m_strUrl);
    server.Respond("mirror.kelvara.example", "/cdn/7f3a9c", Body(package));

    ASSERT_TRUE(windowsInstaller.Download()) << Narrow(windowsInstaller.m_strLastError);
    EXPECT_TRUE(FileContents(windowsInstaller.GetPackagePath().GetString()) == package);
    // One request for the redirect and one for the mirror.
    EXPECT_EQ(2u, server.Requests().size());
}

// A real program, but another package's: it is never taken, whatever the server says.
TEST_F(PrerequisiteDownloadTest, ABodyThatIsNotThePinnedPackageFailsEveryAttemptUntilCancel)
{
    platform.memberOf.clear();   // not elevated: the package's folders are made in the test's own TEMP
    // This prerequisite serves only to get a different genuine package's bytes.
    CMsIePrerequisite internetExplorer(nullptr, &ui);
    Serve(windowsInstaller, Body(FakePackageBytes(internetExplorer.m_strUrl)));
    ui.QueueAnswer(IDCANCEL);

    EXPECT_FALSE(windowsInstaller.Download());
    EXPECT_EQ(5u, server.Requests().size());
    // Five attempts, each followed by a pause, and then the box.
    EXPECT_EQ(kFirstRunPauses, platform.Sleeps());
    const auto boxes = ui.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(kRetryText, boxes[0].text);
    EXPECT_EQ(L"Kelvara Lantern Rise Installer", boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_RETRYCANCEL | MB_ICONERROR), boxes[0].type);
    EXPECT_TRUE(windowsInstaller.GetPackagePath().IsEmpty());
    // This is checked in the test's own temp folder, which the line above makes the place where
    // the package folders are created.
    EXPECT_TRUE(temp.Entries().empty()) << "every attempt's package is deleted with its folder";
    EXPECT_EQ(CString(L"Windows Installer 3.1 installation failed, because the downloaded package "
                      L"WindowsInstaller-KB893803-v2-x86.exe is not the one this installer was built for. Try to "
                      L"restart installer, contact support if this error appears regularly."),
              windowsInstaller.m_strLastError);
}

TEST_F(PrerequisiteDownloadTest, AfterRetryThePinnedPackageIsTakenInPlaceOfTheWrongBytes)
{
    const std::string package = FakePackageBytes(windowsInstaller.m_strUrl);
    // Five wrong bodies of the package's exact size, so only the pin, not the length, can reject
    // them.
    for (int attempt = 0; attempt < 5; ++attempt) Serve(windowsInstaller, Body(std::string(package.size(), 'X')), true);
    Serve(windowsInstaller, Body(package));
    ui.QueueAnswer(IDRETRY);

    ASSERT_TRUE(windowsInstaller.Download());
    EXPECT_TRUE(FileContents(windowsInstaller.GetPackagePath().GetString()) == package);
    EXPECT_EQ(6u, server.Requests().size());
    // The attempt made after Retry succeeds at once, so no pause is added.
    EXPECT_EQ(kFirstRunPauses, platform.Sleeps());
    EXPECT_EQ(1u, ui.Boxes().size());
    EXPECT_NE(std::wstring::npos, std::wstring(windowsInstaller.m_strLastError.GetString())
                                      .find(L"is not the one this installer was built for"))
        << "a later success keeps the last failure";
}

// A package cut twice on the way is continued in its file where it stopped, with no pause and
// no box, and pinned once whole; its progress counts the whole package and never goes back.
TEST_F(PrerequisiteDownloadTest, ACutPackageIsContinuedWhereItStoppedAndPinnedWhole)
{
    const std::string package = FakePackageBytes(windowsInstaller.m_strUrl);
    // Each answer is cut after size / 3 bytes: the first ends at third, the second covers from
    // third to 2 * third, and the last delivers the rest.
    const size_t size = package.size(), third = size / 3;
    const auto rangeOf = [&](size_t first) {
        return "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size);
    };
    Response first = Body(package);
    first.headers.emplace_back("ETag", "\"p1\"");
    first.dropAfterBodyBytes = third;
    Response second = Body(package.substr(third), 206);
    second.headers = {{"ETag", "\"p1\""}, {"Content-Range", rangeOf(third)}};
    second.dropAfterBodyBytes = third;
    Response last = Body(package.substr(2 * third), 206);
    // The last answer carries no ETag; the If-Range checked below still carries the one from the
    // earlier answers.
    last.headers = {{"Content-Range", rangeOf(2 * third)}};
    Serve(windowsInstaller, first, true);
    Serve(windowsInstaller, second, true);
    Serve(windowsInstaller, last);
    Progress progress;
    windowsInstaller.m_pfnDownloadProgress = RecordProgress;
    windowsInstaller.m_pDownloadProgressParam = &progress;

    ASSERT_TRUE(windowsInstaller.Download());
    EXPECT_TRUE(FileContents(windowsInstaller.GetPackagePath().GetString()) == package);
    const auto requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("", requests[0].Header("Range"));
    EXPECT_EQ("bytes=" + std::to_string(third) + "-", requests[1].Header("Range"));
    EXPECT_EQ("bytes=" + std::to_string(2 * third) + "-", requests[2].Header("Range"));
    EXPECT_EQ("\"p1\"", requests[2].Header("If-Range"));
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(ui.Boxes().empty());
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(size, progress[i].first);
        if (i > 0) {
            // Strictly rising: continuing never repeats or lowers the count.
            EXPECT_GT(progress[i].second, progress[i - 1].second);
        }
    }
    EXPECT_EQ(size, progress.back().second);
}

// Error statuses that change on the way, and a proxy that refuses every connection.
TEST_F(PrerequisiteDownloadTest, AfterCancelInTheBoxTheLastAttemptsFailureIsKept)
{
    // Four 404s are served once each, then a standing 500, so the last attempt's failure is the
    // 500.
    for (int attempt = 0; attempt < 4; ++attempt) Serve(windowsInstaller, Body("<html>gone</html>", 404), true);
    Serve(windowsInstaller, Body("<html>broken</html>", 500));
    const std::wstring statusFailure =
        L"The server answered the request for " + std::wstring(windowsInstaller.m_strUrl.GetString()) +
        L" with status 500.";

    for (const bool unreachable : {false, true}) {
        SCOPED_TRACE(unreachable ? "unreachable server" : "error statuses");
        // Each case gets its own platform, UI and prerequisite, installed for the case only, so
        // its pauses and boxes are counted apart from the other case.
        FakePlatform casePlatform;
        ScopedFakePlatform caseInstalled(casePlatform);
        RecordingUi caseUi;
        const ClosedPort closed;
        std::unique_ptr<ScopedInternetProxy> nowhere;
        // Only the unreachable case points the proxy at a closed port. This proxy overrides the
        // fixture's while it exists.
        if (unreachable) nowhere = std::make_unique<ScopedInternetProxy>(closed.Number());
        CWindowsInstaller31Prerequisite prerequisite(nullptr, &caseUi);
        caseUi.QueueAnswer(IDCANCEL);

        EXPECT_FALSE(prerequisite.Download());
        EXPECT_EQ(kFirstRunPauses, casePlatform.Sleeps());
        EXPECT_EQ(1u, caseUi.Boxes().size());
        EXPECT_TRUE(prerequisite.GetPackagePath().IsEmpty());
        const std::wstring lastError = prerequisite.m_strLastError.GetString();
        if (unreachable) {
            EXPECT_FALSE(lastError.empty());
            // The unreachable case still has a failure text, and it is not the status message.
            EXPECT_NE(statusFailure, lastError);
        } else {
            EXPECT_EQ(statusFailure, lastError);
        }
    }
    // Five requests in all: only the error-status case reached the server.
    EXPECT_EQ(5u, server.Requests().size()) << "nothing reaches the server through the refusing proxy";
}

TEST_F(PrerequisiteDownloadTest, AfterCancelNothingIsFetchedOrAsked)
{
    Serve(windowsInstaller, Body(FakePackageBytes(windowsInstaller.m_strUrl)));
    // Cancelling before Download means it fetches nothing, asks nothing and pauses nowhere.
    CancelRun();

    EXPECT_FALSE(windowsInstaller.Download());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(windowsInstaller.GetPackagePath().IsEmpty());
}

}  // namespace
