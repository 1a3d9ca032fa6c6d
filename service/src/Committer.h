// Group commit: request threads hand their events to one writer thread, which stores all the
// events waiting at that moment in one transaction. A request is answered only after the
// transaction that holds its event has been committed, so an acknowledged event is on disk,
// while the cost of a durable commit is shared by every request that arrived meanwhile.
#pragma once

#include "EventStore.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Committer {
public:
    // Old events are deleted at start and every hour: those received more than retentionDays
    // days ago.
    Committer(std::unique_ptr<EventStore> store, int retentionDays);
    ~Committer();   // commits what is waiting, then ends the writer thread
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    // Blocks until the event is committed (true) or its transaction failed (false).
    bool Commit(StoredEvent event);

    static constexpr size_t kMaxBatch = 1000;

private:
    struct Pending {
        StoredEvent event;
        bool done = false;
        bool committed = false;
    };

    void Run();
    void DeleteExpired();
    void Report(const std::string& problem);

    std::unique_ptr<EventStore> m_store;
    const int m_retentionDays;
    std::chrono::steady_clock::time_point m_nextRetention;
    std::chrono::steady_clock::time_point m_lastProblemReport;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<Pending*> m_waiting;
    bool m_stopping = false;
    std::thread m_writer;
};
