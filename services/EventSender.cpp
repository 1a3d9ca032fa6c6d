/*
 * Runs one background thread that turns queued requests into CEventExchange objects and keeps them
 * in a local deque, oldest first. Queue, WaitUntilDone and the thread share the queue and counters
 * under m_lock. Each pass of the thread's loop settles finished exchanges and starts at most one
 * new exchange; otherwise it sleeps on m_hWake or on the oldest exchange. SettleFinished and a
 * failed start notify m_changed, which WaitUntilDone waits on.
 */
#include "services/EventSender.h"

#include "services/CurrentFailure.h"
#include "services/InstallerException.h"
#include "services/ProxyLogin.h"

#include <algorithm>
#include <chrono>
#include <vector>

CEventSender::CEventSender(std::shared_ptr<CInternetSession> session, DWORD deadlineMilliseconds)
    : m_pSession(std::move(session)), m_dwDeadline(deadlineMilliseconds),
      m_hWake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_hStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    static const wchar_t kCannotStart[] = L"Can not start a request to Kelvara Event Tracker web service.";
    if (!m_hWake || !m_hStop) ThrowEventsTrackerException(kCannotStart);
    try {
        // Registered so that a new proxy login sets m_hWake, and the thread looks again at reports
        // held back by a 407.
        RunProxyLogin().SetWaiter(m_hWake);
        m_thread = std::thread(&CEventSender::Run, this);
    } catch (...) {   // std::system_error: no thread could be had
        // The destructor does not run when the constructor throws, so the waiter is removed here.
        RunProxyLogin().ClearWaiter(m_hWake);
        ThrowEventsTrackerException(kCannotStart);
    }
}

CEventSender::~CEventSender()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock, so Queue, which checks it under the same lock, adds nothing once
        // stopping has begun.
        m_bStopping = true;
    }
    ::SetEvent(m_hStop);
    ::SetEvent(m_hWake);
    // Waits only until the loop sees m_hStop; exchanges under way keep themselves alive on their
    // own threads and are not waited for.
    m_thread.join();
    RunProxyLogin().ClearWaiter(m_hWake);
}

void CEventSender::Queue(EventExchangeRequest request)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bGivenUp || m_bStopping) return;
        m_queue.push_back(std::move(request));
    }
    ::SetEvent(m_hWake);
}

bool CEventSender::IsDone()
{
    // Done when the sender has given up, even with exchanges still under way, or when nothing is
    // under way and the queue is empty or held back by a 407.
    return m_bGivenUp || (m_nUnderWay == 0 && (m_queue.empty() || IsWaitingForLogin()));
}

bool CEventSender::WaitUntilDone(DWORD maxMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(maxMilliseconds), [this] { return IsDone(); });
}

void CEventSender::SettleFinished(std::deque<std::shared_ptr<CEventExchange>>& underWay)
{
    std::vector<EventExchangeRequest> refusedByProxy;   // in the order they were sent
    // Only the settled front of the deque is taken, so accounting keeps start order; a settled
    // exchange behind an unsettled one waits for a later pass.
    while (!underWay.empty() && underWay.front()->IsSettled()) {
        const std::shared_ptr<CEventExchange> exchange = underWay.front();
        underWay.pop_front();
        const bool answered = exchange->WaitForAnswer();
        unsigned loginTried = 0;
        const bool refused = !answered && exchange->ProxyWantsLogin(loginTried);
        std::lock_guard<std::mutex> guard(m_lock);
        --m_nUnderWay;
        if (answered) {
            m_bAnswered = true;
            m_nUnansweredInARow = 0;
        } else if (refused) {
            refusedByProxy.push_back(exchange->Request());
            m_bWaitingForLogin = true;
            // The highest refused login is kept; the queue moves again only after a login newer
            // than every refused one.
            m_nRefusedLogin = std::max(m_nRefusedLogin, loginTried);
        } else {
            CountUnanswered();
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Pushing to the front from the last refused request backward keeps send order: refused A then
    // B gives A, B at the head.
    if (!m_bGivenUp)   // back at the head of the queue, in their order
        for (auto request = refusedByProxy.rbegin(); request != refusedByProxy.rend(); ++request)
            m_queue.push_front(std::move(*request));
    m_changed.notify_all();
}

bool CEventSender::IsWaitingForLogin()
{
    // Current() rising above the refused number means a new login came, so the held reports may go
    // out again.
    if (m_bWaitingForLogin && RunProxyLogin().Current() > m_nRefusedLogin) m_bWaitingForLogin = false;
    return m_bWaitingForLogin;
}

void CEventSender::CountUnanswered()
{
    // Any answer resets the count. With the limit at 2, two misses in a row give up, but miss,
    // answer, miss does not.
    if (++m_nUnansweredInARow >= kUnansweredSendsBeforeGivingUp) {
        m_bGivenUp = true;   // those still under way are abandoned; nothing more goes out
        m_queue.clear();
    }
}

void CEventSender::Run()
{
    std::deque<std::shared_ptr<CEventExchange>> underWay;
    for (;;) {
        SettleFinished(underWay);

        EventExchangeRequest next;
        bool haveNext = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_bStopping) return;
            // One at a time until the service has answered and the latest settled send was
            // answered; after that, up to kRequestsUnderWay.
            const int room = (m_bAnswered && m_nUnansweredInARow == 0) ? kRequestsUnderWay : 1;
            if (!m_bGivenUp && !m_queue.empty() && m_nUnderWay < room && !IsWaitingForLogin()) {
                next = std::move(m_queue.front());
                m_queue.pop_front();
                ++m_nUnderWay;
                haveNext = true;
            }
        }

        if (haveNext) {
            try {
                underWay.push_back(CEventExchange::Start(m_pSession, next, m_dwDeadline));
                // The next request waits until this one is on its way: the service gets them in order.
                const CEventExchange& sent = *underWay.back();
                // Returns early on m_hStop, so a slow connect does not delay stopping.
                sent.WaitUntilWritten(m_hStop);
                // Then pauses up to kSpacingMilliseconds, or until the deadline if it is nearer.
                // An answer or a stop ends the pause early.
                const HANDLE spacing[] = {sent.EndedEvent(), m_hStop};
                ::WaitForMultipleObjects(2, spacing, FALSE, std::min(kSpacingMilliseconds, sent.TimeLeft()));
            } catch (...) {
                // No exchange runs: the slot taken above is given back and the send counts as
                // unanswered.
                TakeCurrentFailure();   // lost like an unanswered one
                std::lock_guard<std::mutex> guard(m_lock);
                --m_nUnderWay;
                CountUnanswered();
                m_changed.notify_all();
            }
            continue;
        }

        // Nothing to send now: sleep until something is queued, the oldest request under way
        // ends, or its deadline passes.
        if (underWay.empty()) {
            ::WaitForSingleObject(m_hWake, INFINITE);
        } else {
            // Waiting on the oldest exchange is enough, because SettleFinished accounts for
            // nothing behind it.
            const HANDLE events[] = {m_hWake, underWay.front()->EndedEvent()};
            ::WaitForMultipleObjects(2, events, FALSE, underWay.front()->TimeLeft());
        }
    }
}
