// The client of the maker's event-tracking web service: every step of the installation is
// reported as one SOAP AddEvent request with a fresh transaction id and its mac. Reporting
// never waits for the service: requests go out in order from a queue (see CEventSender).
#pragma once

#include "framework/Internet.h"
#include "framework/String.h"

class CEventSender;

#include <wincrypt.h>

#include <memory>

class CEventsTracker {
public:
    // Opens the tracker's Internet session and its cryptographic context. Throws
    // CInternetException or CEventsTrackerException when either cannot be had.
    CEventsTracker();
    virtual ~CEventsTracker();
    CEventsTracker(const CEventsTracker&) = delete;
    CEventsTracker& operator=(const CEventsTracker&) = delete;

    // Queues one event for sending and returns at once. Throws when the texts are refused or
    // the request cannot be made; callers dispose of the exception and carry on. After two
    // sends in a row that got no answer, nothing more is sent.
    virtual void SendEvent(LPCWSTR category, LPCWSTR data);
    // Waits until every queued event has been answered or given up on, at most this long;
    // true when nothing is left to send.
    bool WaitUntilSent(DWORD maxMilliseconds);

    // Appends 20 uppercase hexadecimal digits of fresh random bytes.
    void GenerateTxnId(CString& txnId);
    // Appends the lowercase hexadecimal SHA-1 of the transaction id followed by the key.
    void ComputeMac(CString txnId, CString& mac);

    // How long one send may take, whatever the network does.
    static constexpr DWORD kSendDeadlineMilliseconds = 5000;
    static constexpr int kMaxCategoryLength = 50;

private:
    void AcquireCryptContext();

    CString m_strKey;
    CString m_strServiceUrl;
    bool m_bEnabled = false;
    int m_nMaxDataLength = 0;
    // Shared with exchanges that outlive their deadline.
    std::shared_ptr<CInternetSession> m_pSession;
    HCRYPTPROV m_hProvider = 0;
    std::unique_ptr<CEventSender> m_pSender;
};

// Sends an event through the tracker, if there is one, and disposes of any failure: a failed
// report never changes the installation.
void TrySendEvent(CEventsTracker* tracker, LPCWSTR category, LPCWSTR data);
