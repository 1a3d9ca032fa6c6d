// Small text functions: profile paths, UTF-8, base64, dates and periods, database URLs.
#include "Base64.h"
#include "DatabaseUrl.h"
#include "Period.h"
#include "ProfilePaths.h"
#include "Utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(ProfilePaths, UserNamesInProfilePathsAreReplaced)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Users\\bob\\AppData\\Local\\Temp\\1A2B", "C:\\Users\\<user>\\AppData\\Local\\Temp\\1A2B"},
        {"c:\\users\\Jane Doe\\x", "c:\\users\\<user>\\x"},
        {"D:\\Documents and Settings\\ALICE\\Local Settings\\Temp", "D:\\Documents and Settings\\<user>\\Local Settings\\Temp"},
        {"C:\\DOCUME~1\\ALICE~1\\LOCALS~1", "C:\\DOCUME~1\\<user>\\LOCALS~1"},
        {"C:/Users/bob/file", "C:/Users/<user>/file"},
        {"Access to C:\\Users\\bob was denied.", "Access to C:\\Users\\<user>"},
        {"two: C:\\Users\\a\\x and E:\\Users\\b\\y", "two: C:\\Users\\<user>\\x and E:\\Users\\<user>\\y"},
        {"\"C:\\Users\\bob\"", "\"C:\\Users\\<user>\""},
        {"C:\\Users\\", "C:\\Users\\"},
        {"C:\\Program Files\\Kelvara", "C:\\Program Files\\Kelvara"},
        {"XC:\\Users\\bob\\x", "XC:\\Users\\bob\\x"},
        {"C:\\Usersbob\\x", "C:\\Usersbob\\x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ScrubProfilePaths(c.in), c.out) << c.in;
}

TEST(Utf8, OnlyWellFormedShortestFormsPass)
{
    EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
    for (const char* bad : {"\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80"})
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    EXPECT_EQ(CodePointCount("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(Base64, DecodesCanonicalTextOnly)
{
    EXPECT_EQ(DecodeBase64("bWFrZXI6c2VjcmV0"), "maker:secret");
    EXPECT_EQ(DecodeBase64("YQ=="), "a");
    EXPECT_EQ(DecodeBase64("YWI="), "ab");
    EXPECT_EQ(DecodeBase64(""), "");
    for (const char* bad : {"YQ", "Y===", "YQ=a", "Y*==", "YQ==YQ=="}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

TEST(Period, DefaultIsTheLastThirtyDaysAndBadInputIsRefused)
{
    const int64_t today = *ParseDay("2024-03-01");
    std::string reason;
    const auto standard = ChoosePeriod("", "", today, reason);
    ASSERT_TRUE(standard);
    EXPECT_EQ(FormatDay(standard->firstDay), "2024-02-01");   // 2024 is a leap year
    EXPECT_EQ(FormatDay(standard->lastDay), "2024-03-01");
    EXPECT_EQ(standard->ToSeconds() - standard->FromSeconds(), 30 * 86400);

    const auto chosen = ChoosePeriod("2024-02-28", "2024-02-29", today, reason);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->DayCount(), 2);
    EXPECT_EQ(chosen->FromSeconds(), 1709078400);   // 2024-02-28T00:00:00Z

    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"2023-02-29", ""}, {"2024-13-01", ""}, {"yesterday", ""}, {"", "2024-3-1"}, {"2024-03-02", "2024-03-01"},
             {"1990-01-01", "2024-01-01"}})
        EXPECT_FALSE(ChoosePeriod(from, to, today, reason)) << from << " " << to;
}

TEST(DatabaseUrl, SqlitePathsAndPostgresUris)
{
    EXPECT_EQ(ParseDatabaseUrl("sqlite:///var/lib/fetchwright/events.db")->target, "/var/lib/fetchwright/events.db");
    EXPECT_EQ(ParseDatabaseUrl("sqlite://events.db")->target, "events.db");
    EXPECT_EQ(ParseDatabaseUrl("postgresql://u@h:5432/d")->kind, DatabaseUrl::Kind::Postgres);
    EXPECT_FALSE(ParseDatabaseUrl("sqlite://"));
    EXPECT_FALSE(ParseDatabaseUrl("mysql://x"));
    EXPECT_EQ(RedactedDatabaseUrl("postgresql://user:pw@host/db"), "postgresql://user:***@host/db");
    EXPECT_EQ(RedactedDatabaseUrl("postgresql://user@host/db"), "postgresql://user@host/db");
}

}  // namespace
