// Sends the events' requests in the order they were queued, on a thread of its own, so that
// nobody who reports an event waits for the service. Each send is bounded by its deadline;
// after two sends in a row that got no answer nothing more is sent. While the service has not
// answered yet one request is under way at a time; once it has answered, up to
// kRequestsUnderWay go out one after another without waiting for the earlier answers (a slow
// service then costs its delay once, not once per event). A request goes out only after the
// one before it has been written and has had a moment to be taken in (or has been answered),
// so the service receives them in order even when it serves each connection on a thread of
// its own.
#pragma once

#include "framework/Handle.h"
#include "services/EventExchange.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class CEventSender {
public:
    static constexpr int kRequestsUnderWay = 16;
    static constexpr DWORD kSpacingMilliseconds = 100;
    static constexpr int kUnansweredSendsBeforeGivingUp = 2;

    // Throws CEventsTrackerException when the thread cannot be started.
    CEventSender(std::shared_ptr<CInternetSession> session, DWORD deadlineMilliseconds);
    // Stops at once: what is still queued is dropped, requests under way are abandoned.
    ~CEventSender();
    CEventSender(const CEventSender&) = delete;
    CEventSender& operator=(const CEventSender&) = delete;

    void Queue(EventExchangeRequest request);
    // Waits until every queued request has been answered or given up on, at most this long;
    // true when nothing is left.
    bool WaitUntilDone(DWORD maxMilliseconds);

private:
    void Run();
    // Accounts for the requests under way that are settled, oldest first.
    void SettleFinished(std::deque<std::shared_ptr<CEventExchange>>& underWay);
    bool IsDone() const;   // with m_lock held
    // A send that got no answer; after kUnansweredSendsBeforeGivingUp in a row nothing more
    // is sent. With m_lock held.
    void CountUnanswered();

    const std::shared_ptr<CInternetSession> m_pSession;
    const DWORD m_dwDeadline;
    CHandle m_hWake;   // auto-reset: something was queued, or the sender must stop
    CHandle m_hStop;   // manual-reset: the sender must stop

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<EventExchangeRequest> m_queue;
    int m_nUnderWay = 0;
    int m_nUnansweredInARow = 0;
    bool m_bAnswered = false;   // the service has answered at least once
    bool m_bGivenUp = false;
    bool m_bStopping = false;
    std::thread m_thread;
};
