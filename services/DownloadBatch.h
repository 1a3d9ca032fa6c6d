// What downloads running side by side share: once the user gives up on one of them nothing
// new starts and those under way stop, and only one Retry/Cancel box is on the screen at a time.
#pragma once

#include "framework/Handle.h"

#include <atomic>
#include <mutex>

class CDownloadBatch {
public:
    CDownloadBatch();
    CDownloadBatch(const CDownloadBatch&) = delete;
    CDownloadBatch& operator=(const CDownloadBatch&) = delete;

    bool IsAbandoned() const { return m_bAbandoned.load(); }
    void Abandon();
    // Signalled once the batch is abandoned: pauses between attempts end at once.
    HANDLE AbandonedEvent() const { return m_hAbandoned; }
    // Held while a Retry/Cancel box is up.
    std::mutex& BoxTurn() { return m_boxTurn; }

private:
    std::atomic<bool> m_bAbandoned{false};
    CHandle m_hAbandoned;
    std::mutex m_boxTurn;
};
