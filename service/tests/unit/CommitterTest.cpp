/*
 * Checks Committer against a store that records each Append batch and can be made to fail.
 * Concurrent Commit calls must share batches, every acknowledged event must be recorded, and a
 * failed Append must not be acknowledged.
 */
#include "Committer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Records each batch; takes a millisecond per commit, as a durable commit does; fails on demand.
class RecordingStore final : public EventStore {
public:
    // Lives outside the store, which is moved into the Committer, so the test can still read the
    // record afterwards.
    struct Shared {
        std::mutex mutex;
        std::vector<size_t> batches;
        std::vector<std::string> txnids;
        std::atomic<bool> failing{false};
    };
    explicit RecordingStore(Shared& shared) : m_shared(shared) {}

    void CreateSchema() override {}
    void Append(const std::vector<StoredEvent>& events) override
    {
        // The sleep comes before the failure check, so a failing commit takes as long as a
        // successful one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_shared.failing) throw StoreError("database or disk is full");
        const std::lock_guard<std::mutex> lock(m_shared.mutex);
        m_shared.batches.push_back(events.size());
        for (const StoredEvent& event : events) m_shared.txnids.push_back(event.txnid);
    }
    std::vector<CategoryDataCount> CountByCategoryAndData(int64_t, int64_t) override { return {}; }
    std::vector<DayCount> CountByDay(int64_t, int64_t) override { return {}; }
    std::vector<StoredEvent> Events(int64_t, int64_t) override { return {}; }
    int64_t DeleteReceivedBefore(int64_t) override { return 0; }

private:
    Shared& m_shared;
};

TEST(Committer, ConcurrentRequestsShareCommitsAndEveryAcknowledgedEventIsStored)
{
    RecordingStore::Shared shared;
    std::atomic<int> acknowledged{0};
    {
        Committer committer(std::make_unique<RecordingStore>(shared), 400);
        std::vector<std::thread> clients;
        for (int client = 0; client < 32; ++client) {
            clients.emplace_back([&, client] {
                for (int i = 0; i < 40; ++i) {
                    // Each txnid is unique, joining client and index as in "3-17".
                    if (committer.Commit({0, "s", "c", "d", std::to_string(client) + "-" + std::to_string(i)})) ++acknowledged;
                }
            });
        }
        for (auto& client : clients) client.join();
    }
    EXPECT_EQ(acknowledged, 32 * 40);
    EXPECT_EQ(shared.txnids.size(), 32u * 40u);
    // 1280 events, a millisecond a commit: without grouping there would be 1280 commits.
    EXPECT_LT(shared.batches.size(), 32u * 40u / 4) << "commits were not grouped";
}

TEST(Committer, AFailedCommitIsNotAcknowledgedAndTheNextOneIs)
{
    RecordingStore::Shared shared;
    Committer committer(std::make_unique<RecordingStore>(shared), 400);
    // Append throws before recording anything, so the refused event never appears in the record.
    shared.failing = true;
    EXPECT_FALSE(committer.Commit({0, "s", "c", "d", "lost"}));
    shared.failing = false;
    EXPECT_TRUE(committer.Commit({0, "s", "c", "d", "kept"}));
    EXPECT_EQ(shared.txnids, std::vector<std::string>{"kept"});
}

}  // namespace
