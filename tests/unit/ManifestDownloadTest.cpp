// The manifests are checked before the XML parser sees them: size and document type.
#include "workflow/ManifestDownload.h"

#include "support/Bytes.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text in UTF-16, low or high byte first, with its byte-order mark.
std::string Utf16(const std::string& text, bool littleEndian)
{
    // The byte-order mark comes first, so the check has to recognise both UTF-16 byte orders. For
    // example, "ab" with littleEndian true gives FF FE 'a' 00 'b' 00, and with false gives FE FF
    // 00 'a' 00 'b'.
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    // Each char is paired with a zero byte, which gives valid UTF-16 only for ASCII input; every
    // text passed here is ASCII.
    for (char c : text) bytes += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
}

TEST(HasDocumentType, FindsADocumentTypeInEveryEncodingOfAManifest)
{
    // The entity is declared inside a DOCTYPE, which is the form that must be found before any
    // parser could expand entities.
    const std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">]><assembly>&lol;</assembly>";
    // The word DOCTYPE appears only inside a comment, not as a declaration, so a bare search for
    // the word would wrongly report a match.
    const std::string plain = "<?xml version=\"1.0\"?><assembly><!-- DOCTYPE --></assembly>";
    EXPECT_TRUE(HasDocumentType(ToByteArray(bomb)));
    EXPECT_TRUE(HasDocumentType(ToByteArray(Utf16(bomb, true))));
    EXPECT_TRUE(HasDocumentType(ToByteArray(Utf16(bomb, false))));
    EXPECT_FALSE(HasDocumentType(ToByteArray(plain)));
    EXPECT_FALSE(HasDocumentType(ToByteArray(Utf16(plain, true))));
    // An empty byte array yields false rather than a match.
    EXPECT_FALSE(HasDocumentType(ToByteArray("")));
}

// Each test gets a fresh fixture, built in declaration order: the fake platform is installed
// first, then the recording UI, the loopback server and an empty manifest buffer that
// DownloadManifest fills.
class ManifestDownloadTest : public ::testing::Test {
protected:
    // Runs one DownloadManifest against the loopback server and returns what FailureMessage
    // captured, empty on success. A null expected digest means no hash check.
    std::wstring Fetch(const std::string& path, const FileDigest* expected = nullptr)
    {
        // A direct connection ignores any system proxy, so requests go straight to the loopback
        // server.
        CInternetSession session(L"Lantern Rise Installer", 1, INTERNET_OPEN_TYPE_DIRECT);
        return FailureMessage([&] {
            // The first format is the download-failure text and the second the parse-failure text.
            // The expected messages below show the reason placed after each, for example "Can not
            // parse application manifest XML file. A document type definition is not allowed in a
            // manifest."
            DownloadManifest(ui, session, server.Url(path).c_str(), manifest, L"%s %s download failed.",
                             L"Can not parse application manifest XML file. %s", L"application manifest", expected);
        });
    }

    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    LoopbackHttpServer server;
    CByteArray manifest;
};

TEST_F(ManifestDownloadTest, AManifestIsRefusedAtOnceWhenTooLargeOrWithADocumentType)
{
    LoopbackHttpServer::Response huge;
    // One byte over kMaximumManifestBytes is the smallest body that must be refused.
    huge.body = std::string(static_cast<size_t>(kMaximumManifestBytes) + 1, ' ');
    server.Respond("/huge.application", huge);
    LoopbackHttpServer::Response withDtd;
    withDtd.body = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"x\">]><a>&x;</a>";
    server.Respond("/dtd.application", withDtd);
    LoopbackHttpServer::Response good;
    good.body = "<?xml version=\"1.0\"?><assembly/>";
    server.Respond("/good.application", good);

    EXPECT_EQ(L"Can not install Kelvara Lantern Rise, because its application manifest is too large. Contact support.",
              Fetch("/huge.application"));
    EXPECT_EQ(L"Can not parse application manifest XML file. A document type definition is not allowed in a manifest.",
              Fetch("/dtd.application"));
    EXPECT_EQ(L"", Fetch("/good.application"));
    EXPECT_EQ(good.body, Contents(manifest));

    // Three requests for three paths: neither refusal is fetched again, unlike the hash mismatch
    // below, which is.
    EXPECT_EQ(3u, server.Requests().size()) << "nothing refused is fetched again";
    // With no pauses and no boxes, a refusal ends the download at once instead of going through
    // the retry loop.
    EXPECT_TRUE(platform.Sleeps().empty());
    EXPECT_TRUE(ui.Boxes().empty());
}

// The application manifest is taken only when it matches the deployment manifest's hash of
// it: a manifest that does not is fetched whole again, and once the user gives up, the box
// says why.
TEST_F(ManifestDownloadTest, AManifestThatDoesNotMatchItsHashIsAFailedAttempt)
{
    // SHA-256 of "hello".
    FileDigest expected{DigestAlgorithm::Sha256, {}};
    // Each step parses two hex digits into one byte, giving the 32-byte digest.
    for (const char* pair = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"; *pair; pair += 2)
        expected.value.push_back(static_cast<BYTE>(std::stoi(std::string(pair, 2), nullptr, 16)));
    // The first request gets the wrong body once; later requests get the standing answer.
    server.RespondOnce("/app.manifest", LoopbackHttpServer::Answer("jello"));
    server.Respond("/app.manifest", LoopbackHttpServer::Answer("hello"));
    server.Respond("/wrong.manifest", LoopbackHttpServer::Answer("jello"));

    EXPECT_EQ(L"", Fetch("/app.manifest", &expected));
    EXPECT_EQ("hello", Contents(manifest));
    // One failed attempt costs one 5000 ms pause before the second attempt succeeds.
    EXPECT_EQ(std::vector<DWORD>{5000}, platform.Sleeps());

    // Cancel answers the Retry/Cancel box that appears once the attempts for the always-wrong path
    // are used up.
    ui.QueueAnswer(IDCANCEL);
    EXPECT_EQ(L"Kelvara Lantern Rise download failed. What arrived from " + server.Url("/wrong.manifest") +
                  L" does not match the hash that its manifest gives.",
              Fetch("/wrong.manifest", &expected));
    EXPECT_EQ(1u, ui.Boxes().size());
}

}  // namespace
