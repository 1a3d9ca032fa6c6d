// Both stores against the same cases. The PostgreSQL ones need a server: CTest's
// service.unit_postgres starts one (with_postgres.py) and names it in FETCHWRIGHT_TEST_POSTGRES_URL.
#include "OpenStore.h"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include <cstdio>
#include <cstdlib>

namespace {

class StoreTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam()) == "Postgres") {
            const char* url = std::getenv("FETCHWRIGHT_TEST_POSTGRES_URL");
            if (!url) GTEST_SKIP() << "no PostgreSQL server (FETCHWRIGHT_TEST_POSTGRES_URL)";
            pqxx::connection connection(url);
            pqxx::work work(connection);
            work.exec("DROP TABLE IF EXISTS events");
            work.commit();
            m_url = {DatabaseUrl::Kind::Postgres, url};
        } else {
            m_url = {DatabaseUrl::Kind::Sqlite, ::testing::TempDir() + "store-test.db"};
            for (const char* suffix : {"", "-wal", "-shm"}) std::remove((m_url.target + suffix).c_str());
        }
        m_store = OpenStore(m_url, true);
        m_store->CreateSchema();
    }

    DatabaseUrl m_url;
    std::unique_ptr<EventStore> m_store;
};

bool operator==(const StoredEvent& a, const StoredEvent& b)
{
    return a.received == b.received && a.source == b.source && a.category == b.category && a.data == b.data && a.txnid == b.txnid;
}

StoredEvent Event(int64_t received, const std::string& category, const std::string& data, const std::string& txnid)
{
    return {received, "Lantern Rise", category, data, txnid};
}

TEST_P(StoreTest, EventsAreStoredAsSentInOrderAndAReplayIsStoredOnce)
{
    const std::vector<StoredEvent> first = {
        Event(1000, "Installer started", "", "00000000000000000001"),
        Event(1001, "Exception", "'); DROP TABLE events; -- \" \\ $1 %s", "00000000000000000002"),
        Event(1002, "Exception", "line\nbreak\ttab <b>&amp;</b> \xEF\xBF\xBD \xE2\x82\xAC", "00000000000000000003"),
    };
    m_store->Append(first);
    // A replay in a later batch, and a txnid twice in one batch.
    m_store->Append({Event(2000, "Installer started", "replayed", "00000000000000000001"),
                     Event(2001, "Installer exited", "", "00000000000000000004"),
                     Event(2002, "Installer exited", "twice", "00000000000000000004")});

    const std::vector<StoredEvent> stored = m_store->Events(0, 1'000'000);
    ASSERT_EQ(stored.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(stored[i] == first[i]) << i << ": " << stored[i].data;
    EXPECT_TRUE(stored[3] == Event(2001, "Installer exited", "", "00000000000000000004"));
}

TEST_P(StoreTest, CountsTakeTheHalfOpenPeriod)
{
    m_store->Append({Event(86400 - 1, "Installer started", "", "00000000000000000001"),
                     Event(86400, "Installer started", "", "00000000000000000002"),
                     Event(86400 + 5, "ClickOnce installer executed", "Status: success", "00000000000000000003"),
                     Event(2 * 86400 + 7, "Installer started", "", "00000000000000000004"),
                     Event(2 * 86400 + 8, "Windows Version", "Windows 7", "00000000000000000005"),
                     Event(3 * 86400, "Installer started", "", "00000000000000000006")});
    std::vector<CategoryDataCount> counts = m_store->CountByCategoryAndData(86400, 3 * 86400);
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.category < b.category; });
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].category, "ClickOnce installer executed");
    EXPECT_EQ(counts[1].category, "Installer started");
    EXPECT_EQ(counts[1].count, 2);
    EXPECT_EQ(counts[2].data, "Windows 7");

    std::vector<DayCount> days = m_store->CountByDay(86400, 3 * 86400);
    std::sort(days.begin(), days.end(), [](const auto& a, const auto& b) { return std::tie(a.day, a.category) < std::tie(b.day, b.category); });
    ASSERT_EQ(days.size(), 3u);   // "Windows Version" is not in the day line
    EXPECT_EQ(days[0].day, 1);
    EXPECT_EQ(days[0].data, "Status: success");
    EXPECT_EQ(days[1].day, 1);
    EXPECT_EQ(days[1].count, 1);
    EXPECT_EQ(days[2].day, 2);
}

TEST_P(StoreTest, OldEventsAreDeletedAndTheRestOutlivesTheConnection)
{
    m_store->Append({Event(100, "Installer started", "", "00000000000000000001"),
                     Event(200, "Installer started", "", "00000000000000000002")});
    EXPECT_EQ(m_store->DeleteReceivedBefore(150), 1);
    m_store.reset();
    const auto reopened = OpenStore(m_url, true);
    reopened->CreateSchema();   // a second time changes nothing
    const auto stored = reopened->Events(0, 1000);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].txnid, "00000000000000000002");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("Sqlite", "Postgres"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SqliteStore, AReportCannotMakeADatabase)
{
    EXPECT_THROW(OpenStore({DatabaseUrl::Kind::Sqlite, ::testing::TempDir() + "no-such-folder/x.db"}, false), StoreError);
    EXPECT_THROW(OpenStore({DatabaseUrl::Kind::Sqlite, ::testing::TempDir() + "never-made.db"}, false), StoreError);
}

}  // namespace
