/*
 * Checks each event's texts, builds its SOAP body with a fresh transaction id and mac, encodes it
 * as UTF-8 and hands it to a CEventSender, which does all the sending. The constructor opens the
 * shared Internet session and the CryptoAPI context before it starts the sender. The destructor
 * releases them in the reverse order. TrySendEvent wraps SendEvent so that any failure is taken
 * and dropped.
 */
#include "services/EventsTracker.h"

#include "BuiltInAddresses.h"
#include "services/CurrentFailure.h"
#include "services/EventExchange.h"
#include "services/EventSender.h"
#include "services/EventRequest.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"
#include "services/ServerAddresses.h"

#include <vector>

namespace {

// UTF-8 form of the body, without the terminating zero.
std::string EncodeUtf8(const CString& text)
{
    // With length -1 the count includes the terminating zero, which the result leaves off: "ab"
    // gives size 3 and a 2-byte string.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size == 0)
        ThrowEventsTrackerException(L"Can not calculate buffer site required to convert request from Unicode to UTF-8.");
    std::vector<char> buffer(static_cast<size_t>(size));
    if (::WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.data(), size, nullptr, nullptr) == 0)
        ThrowEventsTrackerException(L"Can not convert request from Unicode to UTF-8.");
    return std::string(buffer.data(), static_cast<size_t>(size) - 1);
}

}  // namespace

CEventsTracker::CEventsTracker()
    : m_pSession(std::make_shared<CInternetSession>(L"Kelvara Events Tracker", 1, PRE_CONFIG_INTERNET_ACCESS))
{
    m_strKey = FETCHWRIGHT_EVENTS_KEY;
    m_strServiceUrl = kEventsServiceUrl;
    // If the sender cannot start, the destructor does not run, so the context is released here
    // before the exception goes on.
    AcquireCryptContext();
    try {
        m_pSender = std::make_unique<CEventSender>(m_pSession, kSendDeadlineMilliseconds);
    } catch (...) {
        ::CryptReleaseContext(m_hProvider, 0);
        throw;
    }
    m_bEnabled = true;
    m_nMaxDataLength = 1024;
}

CEventsTracker::~CEventsTracker()
{
    // The sender's thread is joined before the session is dropped, so no new exchange starts on
    // it; exchanges still under way hold the session through their own shared_ptr.
    m_pSender.reset();   // first: it shares the session
    m_pSession.reset();
    if (m_hProvider) ::CryptReleaseContext(m_hProvider, 0);
}

bool CEventsTracker::WaitUntilSent(DWORD maxMilliseconds)
{
    return !m_pSender || m_pSender->WaitUntilDone(maxMilliseconds);
}

void CEventsTracker::SendEvent(LPCWSTR category, LPCWSTR data)
{
    if (!m_bEnabled) return;

    if (!category) ThrowEventsTrackerException(L"Event category string can not be null.");
    // Lengths are counted in UTF-16 units, so a character beyond U+FFFF counts as two.
    if (wcslen(category) > static_cast<size_t>(kMaxCategoryLength))
        ThrowEventsTrackerException(L"Event category string can not be longer than 50 characters.");
    if (!data) ThrowEventsTrackerException(L"Event data string can not be null.");
    if (wcslen(data) > static_cast<size_t>(m_nMaxDataLength)) {
        CString message;
        message.Format(L"Event data string can not be longer than %d characters.", m_nMaxDataLength);
        ThrowEventsTrackerException(message);
    }

    DWORD serviceType = 0;
    EventExchangeRequest request;
    // The URL is parsed again for each event; only HTTP and HTTPS are accepted.
    if (!AfxParseURL(m_strServiceUrl, serviceType, request.host, request.object, request.port))
        ThrowEventsTrackerException(L"Invalid Kelvara Event Tracker web service URL.");
    if (serviceType != AFX_INET_SERVICE_HTTP && serviceType != AFX_INET_SERVICE_HTTPS)
        ThrowEventsTrackerException(L"Invalid Kelvara Event Tracker web service protocol, HTTP or HTTPS is expected.");
    request.secure = serviceType == AFX_INET_SERVICE_HTTPS;

    CString txnId, mac;
    // Each event gets its own transaction id, and the mac is computed from that id.
    GenerateTxnId(txnId);
    ComputeMac(txnId, mac);
    request.body = EncodeUtf8(BuildEventRequestBody(kProductName, category, data, txnId, mac));

    // Only queued here, and the caller returns before anything is sent; a sender that has given up
    // or is stopping drops the request without a word.
    m_pSender->Queue(std::move(request));
}

void TrySendEvent(CEventsTracker* tracker, LPCWSTR category, LPCWSTR data)
{
    if (!tracker) return;
    try {
        tracker->SendEvent(category, data);
    } catch (...) {
        TakeCurrentFailure();   // a failed report is lost, whatever went wrong
    }
}
