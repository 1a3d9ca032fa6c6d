// One POST to the event-tracking web service on a thread of its own, bounded by a deadline
// whatever the network does. It carries the run's proxy login, if there is one; a 407 from
// the proxy is no answer of the service's, and the exchange says so. WinINet's own timeouts are only partly honoured (a connect to a
// host that never accepts can hang for minutes), so the caller never waits on WinINet itself:
// it learns when the request has gone out and, later, whether an answer came. An exchange
// that overruns its deadline is abandoned and cleans up after itself.
#pragma once

#include "framework/Handle.h"
#include "framework/Internet.h"

#include <atomic>
#include <memory>
#include <string>

struct EventExchangeRequest {
    CString host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
    CString object;
    bool secure = false;
    std::string body;   // UTF-8
};

class CEventExchange {
public:
    // Starts the exchange on the session (shared with exchanges that outlive their caller).
    // Throws CEventsTrackerException when no thread can be started.
    static std::shared_ptr<CEventExchange> Start(const std::shared_ptr<CInternetSession>& session,
                                                 const EventExchangeRequest& request, DWORD deadlineMilliseconds);
    CEventExchange(const CEventExchange&) = delete;
    CEventExchange& operator=(const CEventExchange&) = delete;

    // Waits until the request has been written to its connection, the exchange has ended, the
    // deadline has passed, or (when given) the other object is signalled.
    void WaitUntilWritten(HANDLE orWake = nullptr) const;
    // True once the exchange has ended or its deadline has passed.
    bool IsSettled() const;
    // Waits until the exchange is settled; true when the service sent a response (any status).
    bool WaitForAnswer() const;
    // Once settled: true when the proxy asked for a login instead (407), with the number of the
    // proxy login the request carried (see CProxyLogin).
    bool ProxyWantsLogin(unsigned& loginTried) const;
    const EventExchangeRequest& Request() const { return m_request; }
    // Signalled when the exchange ends (not when its deadline passes).
    HANDLE EndedEvent() const { return m_hEnded; }
    // Milliseconds until the deadline, 0 once it has passed.
    DWORD TimeLeft() const;

private:
    CEventExchange(std::shared_ptr<CInternetSession> session, EventExchangeRequest request, DWORD deadline);
    // The thread's procedure; its parameter is a heap-allocated std::shared_ptr to the exchange,
    // which the thread owns and deletes, so that the exchange outlives an abandoning caller.
    static UINT Run(LPVOID ownedExchange);
    void Post();
    static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

    std::shared_ptr<CInternetSession> m_pSession;
    const EventExchangeRequest m_request;
    const DWORD m_dwDeadline;
    const DWORD m_dwStarted;
    CHandle m_hWritten;   // manual-reset events
    CHandle m_hEnded;
    std::atomic<bool> m_bAnswered{false};
    std::atomic<bool> m_bProxyWantsLogin{false};
    unsigned m_nLoginTried = 0;   // written before the exchange ends
};
