// Sends the events' requests in the order they were queued, on a thread of its own, so that
// nobody who reports an event waits for the service. Each send is bounded by its deadline;
// after two sends in a row that got no answer nothing more is sent. While the service has not
// answered yet one request is under way at a time; once it has answered, up to
// kRequestsUnderWay go out one after another without waiting for the earlier answers (a slow
// service then costs its delay once, not once per event). A request goes out only after the
// one before it has been written and has had a moment to be taken in (or has been answered),
// so the service receives them in order even when it serves each connection on a thread of
// its own.
//
// A report that the system's proxy answers with 407 has not reached the service: it goes back
// to its place at the head of the queue, is not counted as unanswered, and nothing more is
// sent until a download's login prompt has given the proxy a login (see CProxyLogin).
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
    // true when nothing is left. Called at the end of the run, when no login prompt can come any
    // more: reports that wait for a proxy login count as given up on.
    bool WaitUntilDone(DWORD maxMilliseconds);

private:
    void Run();
    // Accounts for the requests under way that are settled, oldest first.
    void SettleFinished(std::deque<std::shared_ptr<CEventExchange>>& underWay);
    bool IsDone();   // with m_lock held
    // A send that got no answer; after kUnansweredSendsBeforeGivingUp in a row nothing more
    // is sent. With m_lock held.
    void CountUnanswered();

    // Whether the reports wait for a proxy login newer than the one the proxy refused. With m_lock held.
    bool IsWaitingForLogin();

    const std::shared_ptr<CInternetSession> m_pSession;
    const DWORD m_dwDeadline;
    CHandle m_hWake;   // auto-reset: something was queued, a proxy login came, or the sender must stop
    CHandle m_hStop;   // manual-reset: the sender must stop

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<EventExchangeRequest> m_queue;
    int m_nUnderWay = 0;
    int m_nUnansweredInARow = 0;
    bool m_bAnswered = false;   // the service has answered at least once
    bool m_bWaitingForLogin = false;
    unsigned m_nRefusedLogin = 0;   // the proxy login the proxy refused (0: none was given yet)
    bool m_bGivenUp = false;
    bool m_bStopping = false;
    std::thread m_thread;
};
