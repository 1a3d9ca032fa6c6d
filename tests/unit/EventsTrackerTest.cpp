/*
 * Exercises the event tracker against a loopback HTTP server, which a scoped proxy points at the
 * server's port. SendEvent queues an event and the tracker sends it in the background as a SOAP
 * POST. The server records each request, and the tests read those requests back once WaitUntilSent
 * reports that the queue is done. Helpers pull elements out of the body by plain string search and
 * recompute the MAC apart from the tracker through CNG. The tests cover the request's exact bytes,
 * the text limits and escaping, and what the tracker does when the service errs, refuses
 * connections, stays silent or answers slowly.
 */
#include "services/EventsTracker.h"

#include "services/EventRequest.h"
#include "support/HttpReading.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedInternetProxy.h"

#include <gtest/gtest.h>

#include <bcrypt.h>

#include <chrono>
#include <regex>
#include <set>

namespace {

// The server answers only for this host and path, and every request must name this host.
const char kService[] = "events.kelvara.example";

// Lowercase hexadecimal SHA-1 of the bytes, through CNG.
std::string Sha1Hex(const std::string& bytes)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    unsigned char digest[20] = {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A failing CNG call yields a marker text instead of a digest, so a comparison with a real MAC
    // fails rather than the test crashing.
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) return "no CNG";
    NTSTATUS status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (status == 0)
        status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                  static_cast<ULONG>(bytes.size()), 0);
    if (status == 0) status = ::BCryptFinishHash(hash, digest, sizeof(digest), 0);
    // The hash object is destroyed before the provider it was created from is closed.
    if (hash) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status != 0) return "hash failed";
    // Each byte becomes two lowercase digits, high nibble first: 0x3c gives "3c". The 20-byte
    // digest therefore yields 40 characters, matching the [0-9a-f]{40} pattern used below.
    std::string hex;
    for (unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

// The text between <name xsi:type="xsd:string"> and </name>.
std::string Element(const std::string& body, const std::string& name)
{
    const std::string open = "<" + name + " xsi:type=\"xsd:string\">";
    const size_t begin = body.find(open);
    const size_t end = body.find("</" + name + ">");
    // Only the first opening tag and the first closing tag are found, and either one missing gives
    // "", so an absent element and an empty one read the same.
    if (begin == std::string::npos || end == std::string::npos) return "";
    // For "<a xsi:type=\"xsd:string\">hi</a>", open is 25 characters long, begin is 0 and end is
    // 27, so substr(25, 27 - 0 - 25) gives "hi".
    return body.substr(begin + open.size(), end - begin - open.size());
}

class EventsTrackerTest : public ::testing::Test {
protected:
    // Every test starts with this OK answer for the service's path. Tests that need another answer
    // register their own for the same host and path.
    EventsTrackerTest()
    {
        LoopbackHttpServer::Response answer;
        answer.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
        answer.body = "<ok/>";
        server.Respond(kService, "/WebService.php", answer);
    }

    // Queues an event and returns the failure's message, or "" when it was taken.
    std::wstring Send(const std::wstring& category, const std::wstring& data)
    {
        // No network failure surfaces here: the refused, silent and failing-service tests all get
        // "" back, so only the tracker's checks on the texts produce a message.
        return FailureMessage([&] { tracker.SendEvent(category.c_str(), data.c_str()); });
    }
    // Sends and waits until the tracker is done with everything queued.
    std::wstring SendAndWait(const std::wstring& category, const std::wstring& data = L"")
    {
        const std::wstring failure = Send(category, data);
        // Three deadlines cover the two unanswered sends the tracker tolerates, with slack. A
        // false return fails the test, but the failure text is still returned.
        EXPECT_TRUE(tracker.WaitUntilSent(3 * CEventsTracker::kSendDeadlineMilliseconds));
        return failure;
    }
    std::vector<std::string> ReceivedCategories() const
    {
        std::vector<std::string> categories;
        for (const auto& request : server.Requests()) categories.push_back(Element(request.body, "category"));
        return categories;
    }

    // Members are built in declaration order and destroyed in reverse: the server exists before
    // the proxy takes its port, and the tracker goes first, before the proxy and the server it
    // talks to.
    LoopbackHttpServer server;
    ScopedInternetProxy proxy{server.Port()};
    CEventsTracker tracker;
};

TEST_F(EventsTrackerTest, RequestIsByteExact)
{
    ASSERT_EQ(L"", SendAndWait(L"Installer started", L""));
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    const auto& request = requests[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ(kService, request.host);
    EXPECT_EQ("/WebService.php", request.path);
    EXPECT_EQ("HTTP/1.1", request.version);
    EXPECT_EQ("text/xml; charset=utf-8", request.Header("Content-Type"));
    EXPECT_EQ("\"urn:EventsTrackerAction\"", request.Header("SOAPAction"));
    EXPECT_EQ("identity", request.Header("Accept-Encoding"));
    EXPECT_EQ("Kelvara Events Tracker", request.Header("User-Agent"));
    EXPECT_EQ(std::to_string(request.body.size()), request.Header("Content-Length"));

    // The transaction id and MAC differ per request, so they are checked by pattern and then
    // spliced into the expected body, which is compared byte for byte.
    const std::string txnId = Element(request.body, "txnid");
    const std::string mac = Element(request.body, "mac");
    EXPECT_TRUE(std::regex_match(txnId, std::regex("[0-9A-F]{20}"))) << txnId;
    EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9a-f]{40}"))) << mac;
    EXPECT_EQ("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<s:Body s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
              "<q1:AddEvent xmlns:q1=\"urn:EventsTracker\"><source xsi:type=\"xsd:string\">Lantern Rise</source>"
              "<category xsi:type=\"xsd:string\">Installer started</category>"
              "<data xsi:type=\"xsd:string\"></data>"
              "<txnid xsi:type=\"xsd:string\">" + txnId + "</txnid><mac xsi:type=\"xsd:string\">" + mac +
              "</mac></q1:AddEvent></s:Body></s:Envelope>",
              request.body);

    // Computed apart from the tracker's own code: SHA-1 through CNG, not CryptoAPI.
    EXPECT_EQ(Sha1Hex(txnId + "Pq7wLm2XvB9hTz4NcR8yKd"), mac);
}

TEST_F(EventsTrackerTest, MacIsSha1OfTransactionIdAndKey)
{
    CString mac;
    // A fixed transaction id must give a fixed MAC, which pins both the hash algorithm and the key
    // appended to the id.
    tracker.ComputeMac(L"0123456789ABCDEF0123", mac);
    EXPECT_EQ(L"88ea81db3cde453495a3569abb6897a2b5825971", std::wstring(mac));

    std::set<std::wstring> seen;
    // Fifty generated ids must each be 20 uppercase hex digits and all distinct; set::insert
    // reports a repeat by a false second.
    for (int i = 0; i < 50; ++i) {
        CString txnId;
        tracker.GenerateTxnId(txnId);
        EXPECT_TRUE(std::regex_match(std::wstring(txnId), std::wregex(L"[0-9A-F]{20}")));
        EXPECT_TRUE(seen.insert(std::wstring(txnId)).second);
    }
}

TEST_F(EventsTrackerTest, TextLimitsAreCheckedBeforeAnythingIsSent)
{
    const struct {
        std::wstring category, data, failure;
    } cases[] = {
        {std::wstring(50, L'c'), L"", L""},
        {std::wstring(51, L'c'), L"", L"Event category string can not be longer than 50 characters."},
        {L"Data", std::wstring(1024, L'd'), L""},
        {L"Data", std::wstring(1025, L'd'), L"Event data string can not be longer than 1024 characters."},
        {L"Data", std::wstring(1024, L'\u00e9'), L""},
    };
    // sent counts the accepted cases. After each case the server must hold exactly that many
    // requests, so a rejected text is never sent.
    size_t sent = 0;
    // The 1024 copies of é pass, although each takes two bytes in UTF-8: the limit counts
    // characters before encoding, not bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure, SendAndWait(c.category, c.data));
        if (c.failure.empty()) ++sent;
        EXPECT_EQ(sent, server.Requests().size());
    }
    // Lengths count UTF-16 code units: 512 surrogate pairs fill the limit.
    std::wstring pairs;
    for (int i = 0; i < 512; ++i) pairs += L"\U0001F56F";
    // Send alone suffices here, because these cases only check the length limit, which fails
    // before anything is queued.
    EXPECT_EQ(L"", Send(L"Data", pairs));
    EXPECT_EQ(L"Event data string can not be longer than 1024 characters.", Send(L"Data", pairs + L"x"));
}

TEST_F(EventsTrackerTest, NullTextsAreRejected)
{
    // Exceptions are thrown as CException pointers; the guard deletes the caught object when its
    // catch block ends.
    try {
        tracker.SendEvent(nullptr, L"");
        FAIL();
    } catch (CException* e) {
        CExceptionPtr guard(e);
        EXPECT_EQ(L"Event category string can not be null.", ErrorMessageOf(*e));
    }
    try {
        tracker.SendEvent(L"Category", nullptr);
        FAIL();
    } catch (CException* e) {
        CExceptionPtr guard(e);
        EXPECT_EQ(L"Event data string can not be null.", ErrorMessageOf(*e));
    }
    EXPECT_TRUE(server.Requests().empty());
}

// Markup is escaped, and what XML 1.0 forbids (a control character, a lone surrogate, U+FFFE,
// U+FFFF) arrives as U+FFFD (EF BF BD), so the service can parse the request.
TEST_F(EventsTrackerTest, MarkupAndNonAsciiTextsTravelSafely)
{
    // \x07, \x01, the lone \xd800 and \xffff must each arrive as EF BF BD. ö, ß, €, and the
    // surrogate pair for U+1F56F arrive as their own UTF-8 bytes, and & < > become entities.
    ASSERT_EQ(L"", SendAndWait(L"Tom & Jerry <cat>\x07",
                               L"Gr\u00f6\u00dfe \u20ac 5 > 4 & \U0001F56F \xd800|\x01|\xffff"));
    const std::string body = server.Requests().at(0).body;
    EXPECT_EQ("Tom &amp; Jerry &lt;cat&gt;\xef\xbf\xbd", Element(body, "category"));
    EXPECT_EQ("Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac 5 &gt; 4 &amp; \xf0\x9f\x95\xaf "
              "\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd",
              Element(body, "data"));
}

TEST(EscapeXmlTextTest, EscapesMarkupAndReplacesWhatXmlForbids)
{
    const wchar_t high = 0xD83D, low = 0xDD6F;   // together U+1F56F
    // Tab, newline and carriage return are the only control characters kept, and quotes pass
    // through unescaped. A pair is kept only as high then low. Reversed, both halves are lone. In
    // high, high, low, x, high, the first high has no low after it and the last one ends the text.
    const struct {
        std::wstring text, escaped;
    } cases[] = {
        {L"a&b<>c\u00e9\"'", L"a&amp;b&lt;&gt;c\u00e9\"'"},
        {L"\t\n\r", L"\t\n\r"},
        {std::wstring{L'\x01', L'\x08', L'\x0b', L'\x0c', L'\x0e', L'\x1f', L' '},
         L"\xfffd\xfffd\xfffd\xfffd\xfffd\xfffd "},
        {L"\xd7ff\xe000\xfffd\xfffe\xffff", L"\xd7ff\xe000\xfffd\xfffd\xfffd"},
        {std::wstring{high, low}, std::wstring{high, low}},
        {std::wstring{low, high}, L"\xfffd\xfffd"},
        {std::wstring{high, high, low, L'x', high}, std::wstring{L'\xfffd', high, low, L'x', L'\xfffd'}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.escaped, std::wstring(EscapeXmlText(c.text.c_str())));
}

TEST_F(EventsTrackerTest, AnErrorAnswerCountsAsSent)
{
    // A 500 status with a fault body still ends the send. All three events reach the server in
    // order, and none reports a failure to the caller.
    LoopbackHttpServer::Response fault;
    fault.status = 500;
    fault.body = "<soap:Fault/>";
    server.Respond(kService, "/WebService.php", fault);
    for (const wchar_t* category : {L"First", L"Second", L"Third"}) EXPECT_EQ(L"", SendAndWait(category));
    EXPECT_EQ((std::vector<std::string>{"First", "Second", "Third"}), ReceivedCategories());
}

TEST_F(EventsTrackerTest, GivesUpAfterTwoSendsWithoutAnAnswer)
{
    // With connections refused, the first two sends go unanswered and the tracker stops trying.
    // Fourth, sent after connections are allowed again, is never attempted either: two
    // connections, no request.
    server.RefuseConnections(true);
    EXPECT_EQ(L"", Send(L"First", L""));
    EXPECT_EQ(L"", Send(L"Second", L""));
    EXPECT_EQ(L"", Send(L"Third", L""));
    EXPECT_TRUE(tracker.WaitUntilSent(3 * CEventsTracker::kSendDeadlineMilliseconds));
    server.RefuseConnections(false);
    EXPECT_EQ(L"", SendAndWait(L"Fourth"));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(2, server.ConnectionCount()) << "attempts to reach the service";
}

TEST_F(EventsTrackerTest, AnAnswerInBetweenKeepsTheTrackerGoing)
{
    // No two sends in a row go unanswered, so the tracker keeps going; only the refused First and
    // Third are lost.
    server.RefuseConnections(true);
    SendAndWait(L"First");
    server.RefuseConnections(false);
    SendAndWait(L"Second");
    server.RefuseConnections(true);
    SendAndWait(L"Third");
    server.RefuseConnections(false);
    SendAndWait(L"Fourth");
    EXPECT_EQ((std::vector<std::string>{"Second", "Fourth"}), ReceivedCategories());
}

// A service that never answers gets two requests, one after the other, and then nothing.
TEST_F(EventsTrackerTest, AServiceThatNeverAnswersCostsAtMostTheDeadlineTwice)
{
    LoopbackHttpServer::Response silence;
    silence.neverAnswer = true;
    server.Respond(kService, "/WebService.php", silence);

    // Queueing four events must take under 500 ms. Only First and Second are sent, each held up to
    // one deadline, so the whole run must end within two deadlines plus 1.5 s.
    const auto start = std::chrono::steady_clock::now();
    for (const wchar_t* category : {L"First", L"Second", L"Third", L"Fourth"}) EXPECT_EQ(L"", Send(category, L""));
    const auto queued = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(tracker.WaitUntilSent(3 * CEventsTracker::kSendDeadlineMilliseconds));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(queued).count(), 500);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
              2 * CEventsTracker::kSendDeadlineMilliseconds + 1500);
    EXPECT_EQ((std::vector<std::string>{"First", "Second"}), ReceivedCategories());
}

// A slow service: reporting does not wait for it, and once it has answered the requests go
// out without waiting for the earlier answers, still in order.
TEST_F(EventsTrackerTest, ASlowServiceGetsEveryEventInOrderWithoutHoldingTheCallerUp)
{
    LoopbackHttpServer::Response slow;
    slow.body = "<ok/>";
    slow.delayMilliseconds = 1500;
    server.Respond(kService, "/WebService.php", slow);

    // Sent strictly one by one, the 24 events would take 24 × 1.5 s = 36 s. The bound of 8 delays,
    // 12 s, holds only if requests overlap once the first answer has arrived.
    std::vector<std::string> expected;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 24; ++i) {
        const std::wstring category = L"Event " + std::to_wstring(i);
        EXPECT_EQ(L"", Send(category, L""));
        expected.push_back("Event " + std::to_string(i));
    }
    const auto queued = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(tracker.WaitUntilSent(3 * CEventsTracker::kSendDeadlineMilliseconds));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(queued).count(), 500);
    EXPECT_EQ(expected, ReceivedCategories());
    // One at a time until the first answer, then many at once: far less than 24 delays.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 8 * 1500);
}

}  // namespace
