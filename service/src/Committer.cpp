/*
 * Serializes event writes through one writer thread. Commit queues a pointer to the waiting
 * caller's entry and blocks until the writer has appended the batch that held it, and every entry
 * in a batch shares that batch's outcome. The writer also deletes events past the retention
 * period: at start, on each idle minute, and at most hourly while busy. On stop it drains the
 * queue before the thread ends.
 */
#include "Committer.h"

#include <ctime>
#include <iostream>

Committer::Committer(std::unique_ptr<EventStore> store, int retentionDays)
    : m_store(std::move(store)), m_retentionDays(retentionDays)
{
    DeleteExpired();
    m_writer = std::thread([this] { Run(); });
}

Committer::~Committer()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_one();
    m_writer.join();
}

bool Committer::Commit(StoredEvent event)
{
    // The entry lives on this caller's stack. The writer touches it only before setting done,
    // while the caller is still waiting here.
    Pending pending{std::move(event)};
    std::unique_lock<std::mutex> lock(m_mutex);
    // Once the destructor has begun stopping, nothing more is queued and the answer is false.
    if (m_stopping) return false;
    m_waiting.push_back(&pending);
    m_work.notify_one();
    m_done.wait(lock, [&] { return pending.done; });
    return pending.committed;
}

void Committer::Run()
{
    std::vector<Pending*> batch;
    std::vector<StoredEvent> events;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait_for(lock, std::chrono::minutes(1), [&] { return m_stopping || !m_waiting.empty(); });
        // An empty queue after waking means either an idle minute or a stop. The writer returns
        // only when the queue is empty, so events queued before the stop are still written.
        if (m_waiting.empty()) {
            if (m_stopping) return;
            lock.unlock();
            DeleteExpired();
            lock.lock();
            continue;
        }
        const size_t take = std::min(m_waiting.size(), kMaxBatch);
        batch.assign(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(take));
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(take));
        lock.unlock();

        events.clear();
        for (const Pending* pending : batch) events.push_back(pending->event);
        bool committed = false;
        try {
            m_store->Append(events);
            committed = true;
        } catch (const StoreError& error) {
            Report(error.what());
        }
        if (std::chrono::steady_clock::now() >= m_nextRetention) DeleteExpired();

        lock.lock();
        for (Pending* pending : batch) {
            pending->committed = committed;
            pending->done = true;
        }
        m_done.notify_all();
    }
}

void Committer::DeleteExpired()
{
    m_nextRetention = std::chrono::steady_clock::now() + std::chrono::hours(1);
    try {
        // With the default of 400 days, the cutoff is the current time minus 34,560,000 seconds.
        const int64_t cutoff = static_cast<int64_t>(std::time(nullptr)) - int64_t{m_retentionDays} * 86400;
        const int64_t deleted = m_store->DeleteReceivedBefore(cutoff);
        if (deleted > 0) std::clog << "deleted " << deleted << " events older than " << m_retentionDays << " days\n";
    } catch (const StoreError& error) {
        Report(error.what());
    }
}

// A full disk fails every commit: say so once in ten seconds, not once a batch.
void Committer::Report(const std::string& problem)
{
    const auto now = std::chrono::steady_clock::now();
    // A zero timestamp means nothing has been reported yet, so the first problem is always
    // printed.
    if (now - m_lastProblemReport < std::chrono::seconds(10) && m_lastProblemReport.time_since_epoch().count() != 0) return;
    m_lastProblemReport = now;
    std::clog << "cannot store events: " << problem << std::endl;
}
