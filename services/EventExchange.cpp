#include "services/EventExchange.h"

#include "framework/SystemDlls.h"
#include "framework/Thread.h"
#include "services/CurrentFailure.h"
#include "services/InstallerException.h"
#include "services/ProxyLogin.h"

#include <vector>

CEventExchange::CEventExchange(std::shared_ptr<CInternetSession> session, EventExchangeRequest request,
                               DWORD deadline)
    : m_pSession(std::move(session)), m_request(std::move(request)), m_dwDeadline(deadline),
      m_dwStarted(::GetTickCount()), m_hWritten(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

std::shared_ptr<CEventExchange> CEventExchange::Start(const std::shared_ptr<CInternetSession>& session,
                                                      const EventExchangeRequest& request, DWORD deadlineMilliseconds)
{
    std::shared_ptr<CEventExchange> exchange(new CEventExchange(session, request, deadlineMilliseconds));
    if (!exchange->m_hWritten || !exchange->m_hEnded)
        ThrowEventsTrackerException(L"Can not start a request to Kelvara Event Tracker web service.");
    // A thread of the system's own rather than a detached std::thread: the MinGW threads library
    // can start a thread with another's state when detached threads end while others are being
    // created, and this exchange runs while the download threads start.
    auto owned = std::make_unique<std::shared_ptr<CEventExchange>>(exchange);
    if (!AfxBeginThread(&CEventExchange::Run, owned.get()))
        ThrowEventsTrackerException(L"Can not start a request to Kelvara Event Tracker web service.");
    owned.release();   // the thread deletes it
    return exchange;
}

UINT CEventExchange::Run(LPVOID ownedExchange)
{
    const std::unique_ptr<std::shared_ptr<CEventExchange>> owned(
        static_cast<std::shared_ptr<CEventExchange>*>(ownedExchange));
    const std::shared_ptr<CEventExchange>& exchange = *owned;
    try {
        exchange->Post();
    } catch (...) {
        TakeCurrentFailure();   // no answer; nobody is told more than that
    }
    ::SetEvent(exchange->m_hWritten);
    ::SetEvent(exchange->m_hEnded);
    return 0;
}

// WinINet reports on the thread that sends; the context is the exchange's written event.
void CALLBACK CEventExchange::OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD)
{
    if (status == INTERNET_STATUS_REQUEST_SENT && context) ::SetEvent(reinterpret_cast<HANDLE>(context));
}

void CEventExchange::Post()
{
    std::unique_ptr<CHttpConnection> connection(m_pSession->GetHttpConnection(m_request.host, m_request.port));
    connection->SetTimeouts(m_dwDeadline);
    LateBound::InternetSetStatusCallbackW(*connection, &CEventExchange::OnStatus);

    DWORD flags = INTERNET_FLAG_EXISTING_CONNECT;
    if (m_request.secure) flags |= INTERNET_FLAG_SECURE;
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(HTTP_VERB_POST, m_request.object, nullptr,
                                                            reinterpret_cast<DWORD_PTR>(m_hWritten.m_h), nullptr,
                                                            L"HTTP/1.1", flags));
    file->SetTimeouts(m_dwDeadline);
    m_nLoginTried = RunProxyLogin().Apply(*file);

    file->AddRequestHeaders(L"Content-Type: text/xml; charset=utf-8\r\n"
                            L"SOAPAction: \"urn:EventsTrackerAction\"\r\n"
                            L"Accept-Encoding: identity\r\n",
                            HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    std::vector<char> body(m_request.body.begin(), m_request.body.end());
    if (!file->SendRequest(nullptr, 0, body.data(), static_cast<DWORD>(body.size())))
        ThrowEventsTrackerException(L"Can not send request to Kelvara Event Tracker web service.");
    // A connection closed without a status line is no answer (Wine's WinINet reports success).
    DWORD status = 0;
    if (!file->QueryInfoStatusCode(status) || status == 0) return;
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) {
        m_bProxyWantsLogin = true;
        return;
    }
    RunProxyLogin().Accepted(m_nLoginTried);
    m_bAnswered = true;

    // The answer is read once and not examined.
    const DWORD available = file->GetLength();
    std::vector<char> response(static_cast<size_t>(available) + 1);
    file->Read(response.data(), available);
    file->Close();
    connection->Close();
}

DWORD CEventExchange::TimeLeft() const
{
    // Unsigned arithmetic stays right across the counter's wrap (Windows XP has no 64-bit count).
    const DWORD elapsed = ::GetTickCount() - m_dwStarted;
    return elapsed >= m_dwDeadline ? 0 : static_cast<DWORD>(m_dwDeadline - elapsed);
}

void CEventExchange::WaitUntilWritten(HANDLE orWake) const
{
    const HANDLE events[] = {m_hWritten, m_hEnded, orWake};
    ::WaitForMultipleObjects(orWake ? 3 : 2, events, FALSE, TimeLeft());
}

bool CEventExchange::IsSettled() const
{
    return ::WaitForSingleObject(m_hEnded, 0) == WAIT_OBJECT_0 || TimeLeft() == 0;
}

bool CEventExchange::ProxyWantsLogin(unsigned& loginTried) const
{
    if (!m_bProxyWantsLogin) return false;
    loginTried = m_nLoginTried;
    return true;
}

bool CEventExchange::WaitForAnswer() const
{
    ::WaitForSingleObject(m_hEnded, TimeLeft());
    return ::WaitForSingleObject(m_hEnded, 0) == WAIT_OBJECT_0 && m_bAnswered;
}
