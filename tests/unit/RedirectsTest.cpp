// Redirects: where each leads, which are refused, and the download following them itself.
#include "services/Redirects.h"

#include "services/HttpDownload.h"
#include "support/Bytes.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Response = LoopbackHttpServer::Response;

// Each row gives a source address, a Location value and the redirect's count in the chain, then
// either the address it must lead to or the words the refusal must contain. A relative Location
// such as "/z/setup.exe" replaces the whole path of the source, while "other.exe" replaces only
// its last segment. A count of 10 is still followed and 11 is refused.
TEST(FollowRedirect, LeadsWhereTheLocationSaysUnlessItLeavesTheSecureWeb)
{
    const struct {
        const wchar_t* from;
        const wchar_t* location;
        int redirect;
        const wchar_t* target;    // nullptr: refused
        const wchar_t* refusal;   // words of the refusal
    } cases[] = {
        {L"http://a.example/x/setup.exe", L"https://b.example/y/setup.exe", 1, L"https://b.example/y/setup.exe", nullptr},
        {L"http://a.example/x/setup.exe", L"/z/setup.exe", 1, L"http://a.example/z/setup.exe", nullptr},
        {L"https://a.example/x/setup.exe", L"other.exe", 10, L"https://a.example/x/other.exe", nullptr},
        {L"https://a.example/x", L"https://b.example:8443/y", 1, L"https://b.example:8443/y", nullptr},
        {L"https://a.example/x", L"http://a.example/x", 1, nullptr,
         L"The secure download of https://a.example/x was redirected to http://a.example/x, an address that is not "
         L"secure. The installer does not follow a redirect from https to http."},
        {L"http://a.example/x", L"ftp://a.example/x", 1, nullptr,
         L"The download of http://a.example/x was redirected to \"ftp://a.example/x\", an address the installer can "
         L"not download from."},
        {L"http://a.example/x", L"", 1, nullptr, L"an address the installer can not download from"},
        {L"http://a.example/x", L"/y", 11, nullptr,
         L"The download of http://a.example/x was redirected more than 10 times in a row."},
    };
    for (const auto& c : cases) {
        CString target, failure;
        const bool followed = FollowRedirect(c.from, c.location, c.redirect, target, failure);
        // Success must match exactly the rows that name a target, so a refused row that reports
        // success, or the reverse, fails here.
        EXPECT_EQ(c.target != nullptr, followed) << c.from << " -> " << c.location;
        if (c.target) {
            EXPECT_EQ(std::wstring(c.target), target.Str()) << c.from << " -> " << c.location;
        }
        if (c.refusal) {
            // CString::Find returns -1 when the text is absent, so only a fragment of the refusal
            // has to match; the empty-Location row relies on this and checks just a short phrase.
            EXPECT_NE(-1, failure.Find(c.refusal)) << failure.GetString();
        }
    }
}

TEST(IsRedirectStatus, OnlyTheFiveThatNameAnotherAddress)
{
    for (const DWORD status : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(status)) << status;
    // 300, 304, 305 and 306 are in the 3xx range too, but none of them names one address to go to,
    // so each must be rejected.
    for (const DWORD status : {200, 300, 304, 305, 306, 404}) EXPECT_FALSE(IsRedirectStatus(status)) << status;
}

class RedirectedDownloadTest : public ::testing::Test {
protected:
    // /hop<i> redirects to /hop<i+1> with the status, for i below hops; /hop<hops> is the file.
    void ServeChain(int hops, const std::vector<int>& statuses)
    {
        for (int i = 0; i < hops; ++i) {
            Response redirect;
            // The statuses repeat in turn by index, so a chain of five hops with five statuses
            // uses each status exactly once.
            redirect.status = statuses[static_cast<size_t>(i) % statuses.size()];
            redirect.headers = {{"Location", "/hop" + std::to_string(i + 1)}};
            server.Respond("/hop" + std::to_string(i), redirect);
        }
        Response file;
        file.body = "MZ the package";
        server.Respond("/hop" + std::to_string(hops), file);
    }
    bool Fetch(const std::string& path, CByteArray& buffer, DownloadFailure& failure)
    {
        CByteArraySink sink(buffer);
        // The ui argument is nullptr here, so nothing in this fixture can answer a prompt or a
        // message box.
        return FetchOnce(session, server.Url(path).c_str(), sink, nullptr, nullptr, nullptr, &failure);
    }

    LoopbackHttpServer server;
    // A direct connection with no proxy lets the requests reach the loopback server unchanged.
    CInternetSession session{L"Fetchwright unit tests", 1, INTERNET_OPEN_TYPE_DIRECT};
};

TEST_F(RedirectedDownloadTest, EveryRedirectStatusIsFollowedByTheInstallerToTheFile)
{
    ServeChain(5, {301, 302, 303, 307, 308});
    CByteArray buffer;
    DownloadFailure failure;
    ASSERT_TRUE(Fetch("/hop0", buffer, failure)) << failure.text.GetString();
    EXPECT_EQ("MZ the package", Contents(buffer));
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) paths.push_back(request.path);
    // The server must have seen all six paths in order, which shows each hop was requested by the
    // code and the chain was not cut short.
    EXPECT_EQ((std::vector<std::string>{"/hop0", "/hop1", "/hop2", "/hop3", "/hop4", "/hop5"}), paths);
}

TEST_F(RedirectedDownloadTest, TenRedirectsInARowAreFollowedAndAnEleventhFailsTheAttempt)
{
    // Eleven redirecting hops, /hop0 to /hop10, lead to the file at /hop11.
    ServeChain(11, {302});
    CByteArray buffer;
    DownloadFailure failure;
    // Starting at /hop1 makes exactly 10 redirects (hop1 to hop11), which is the most allowed.
    EXPECT_TRUE(Fetch("/hop1", buffer, failure)) << failure.text.GetString();
    // Starting at /hop0 makes 11 redirects; the eleventh is the one leaving /hop10, so that is the
    // address named in the failure.
    EXPECT_FALSE(Fetch("/hop0", buffer, failure));
    EXPECT_EQ(L"The download of " + server.Url("/hop10") + L" was redirected more than 10 times in a row.",
              failure.text.Str());
    EXPECT_TRUE(failure.toldToUser);
}

}  // namespace
