/*
 * Tests DecideIngest, which takes an AddEvent body, a SOAPAction value and the key. It returns a
 * status (0 to accept, otherwise an HTTP code), a reason and the parsed event. Bodies come from
 * AddEventBody, and most refusals are a good body with one part changed by Replace, so each case
 * fails for a single cause. The cases cover the MAC, the action header, body size, XML form and
 * entities, UTF-8, missing or repeated fields, and field limits.
 */
#include "EventBodies.h"
#include "Ingest.h"
#include "Mac.h"

#include <gtest/gtest.h>

namespace {

const std::string kAction = "\"urn:EventsTrackerAction\"";

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    // A search text that is not found fails the test, instead of leaving the body unchanged and
    // still acceptable.
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

TEST(Mac, IsTheLowercaseHexSha1OfTxnidFollowedByTheKey)
{
    // Python: hashlib.sha1(b"0123456789ABCDEF0123" + b"Pq7wLm2XvB9hTz4NcR8yKd").hexdigest()
    EXPECT_EQ(ComputeMac("0123456789ABCDEF0123", kTestKey), "88ea81db3cde453495a3569abb6897a2b5825971");
}

TEST(Ingest, TheInstallersRequestIsAcceptedWithItsTextUnescaped)
{
    // AddEventBody escapes &, < and >; the decision must give back the original text, including
    // quotes and a three-byte UTF-8 character.
    const IngestDecision decision =
        DecideIngest(AddEventBody("Exception", "A & B <c> \xEF\xBF\xBD \"q\" 'a'"), kAction, kTestKey);
    ASSERT_EQ(decision.status, 0) << decision.reason;
    EXPECT_EQ(decision.event.source, "Lantern Rise");
    EXPECT_EQ(decision.event.category, "Exception");
    EXPECT_EQ(decision.event.data, "A & B <c> \xEF\xBF\xBD \"q\" 'a'");
    EXPECT_EQ(decision.event.txnid, "0123456789ABCDEF0123");
}

TEST(Ingest, ProfileNamesInTheDataAreReplacedBeforeStoring)
{
    const IngestDecision decision = DecideIngest(
        AddEventBody("Exception", "Access to C:\\Users\\Jane Doe\\AppData\\Local\\Temp\\X was denied."), kAction, kTestKey);
    ASSERT_EQ(decision.status, 0);
    EXPECT_EQ(decision.event.data, "Access to C:\\Users\\<user>\\AppData\\Local\\Temp\\X was denied.");
}

struct RefusedCase {
    const char* name;
    std::string body;
    std::string action;
    // 0 would mean accepted; every case here expects an HTTP error code.
    int status;
};

std::vector<RefusedCase> RefusedCases()
{
    // The base body has a computed MAC and is accepted; most cases alter one part of it.
    const std::string good = AddEventBody("Installer started", "");
    // A MAC that does not match gives 403, a body over 64 KiB gives 413, and a malformed request
    // gives 400. The limits pinned here: a 101-character category, 4097 characters of data, a
    // lowercase txnid and a 16-character txnid are all refused.
    return {
        {"wrong mac", AddEventBody("Installer started", "", "0123456789ABCDEF0123", std::string(40, '0')), kAction, 403},
        {"mac of another txnid", AddEventBody("Installer started", "", "0123456789ABCDEF0123", ComputeMac("0123456789ABCDEF0124", kTestKey)), kAction, 403},
        {"mac in uppercase", AddEventBody("Installer started", "", "0123456789ABCDEF0123", [] {
             // The right MAC in uppercase hex must still be refused as a mismatch.
             std::string mac = ComputeMac("0123456789ABCDEF0123", kTestKey);
             for (char& c : mac) c = static_cast<char>(toupper(c));
             return mac;
         }()), kAction, 403},
        {"wrong SOAPAction", good, "\"urn:Other\"", 400},
        {"no SOAPAction", good, "", 400},
        {"body over 64 KiB", AddEventBody("Exception", std::string(70 * 1024, 'x')), kAction, 413},
        {"truncated XML", good.substr(0, good.size() - 12), kAction, 400},
        {"empty body", "", kAction, 400},
        {"not XML", "category=Installer+started", kAction, 400},
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" + Replace(good, "<data xsi:type=\"xsd:string\">", "<data xsi:type=\"xsd:string\">&c;"),
         kAction, 400},
        {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + Replace(good, "</data>", "&e;</data>"), kAction, 400},
        {"invalid UTF-8", Replace(good, "Installer started", "Installer \xC3\x28 started"), kAction, 400},
        {"overlong UTF-8", Replace(good, "Installer started", "Installer \xC0\xAF"), kAction, 400},
        {"UTF-8 surrogate", Replace(good, "Installer started", "Installer \xED\xA0\x80"), kAction, 400},
        {"a character XML forbids", Replace(good, "Installer started", "Installer \x01"), kAction, 400},
        {"missing mac", Replace(good, "<mac xsi:type=\"xsd:string\">" + ComputeMac("0123456789ABCDEF0123", kTestKey) + "</mac>", ""), kAction, 400},
        {"missing txnid", Replace(good, "<txnid xsi:type=\"xsd:string\">0123456789ABCDEF0123</txnid>", ""), kAction, 400},
        {"missing category", Replace(good, "<category xsi:type=\"xsd:string\">Installer started</category>", ""), kAction, 400},
        {"field twice", Replace(good, "</data>", "</data><data>again</data>"), kAction, 400},
        {"element inside a field", Replace(good, "Installer started", "<b>Installer started</b>"), kAction, 400},
        {"wrong namespace", Replace(good, "urn:EventsTracker", "urn:Other"), kAction, 400},
        {"second event in one body", Replace(good, "</s:Body>", "<q1:AddEvent xmlns:q1=\"urn:EventsTracker\"/></s:Body>"), kAction, 400},
        {"undeclared entity", Replace(good, "Installer started", "&nbsp;"), kAction, 400},
        {"txnid in lowercase", AddEventBody("Installer started", "", "0123456789abcdef0123"), kAction, 400},
        {"txnid too short", AddEventBody("Installer started", "", "0123456789ABCDEF"), kAction, 400},
        {"category over the limit", AddEventBody(std::string(101, 'c'), ""), kAction, 400},
        {"data over the limit", AddEventBody("Exception", std::string(4097, 'd')), kAction, 400},
        {"empty category", AddEventBody("", ""), kAction, 400},
    };
}

TEST(Ingest, HostileOrBrokenRequestsAreRefusedWithTheirStatus)
{
    for (const RefusedCase& refused : RefusedCases()) {
        const IngestDecision decision = DecideIngest(refused.body, refused.action, kTestKey);
        // The case's name goes into the failure message, so a failure shows which case broke.
        EXPECT_EQ(decision.status, refused.status) << refused.name << ": " << decision.reason;
        // Every refusal must come with a reason.
        EXPECT_FALSE(decision.reason.empty()) << refused.name;
    }
}

TEST(Ingest, SoapActionWithoutQuotesAndAnXmlDeclarationAreAccepted)
{
    // SOAPAction is also accepted without its quotes, and a body may start with an XML
    // declaration.
    EXPECT_EQ(DecideIngest(AddEventBody("Installer started", ""), "urn:EventsTrackerAction", kTestKey).status, 0);
    EXPECT_EQ(DecideIngest("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + AddEventBody("Installer started", ""), kAction,
                           kTestKey).status, 0);
}

}  // namespace
