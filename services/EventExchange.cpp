#include "services/EventExchange.h"

#include "framework/SystemDlls.h"
#include "services/CurrentFailure.h"
#include "services/InstallerException.h"

#include <system_error>
#include <thread>
#include <vector>

namespace {

void SetTimeouts(CInternetHandle& handle, DWORD milliseconds)
{
    handle.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, milliseconds);
    handle.SetOption(INTERNET_OPTION_SEND_TIMEOUT, milliseconds);
    handle.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, milliseconds);
}

}  // namespace

CEventExchange::CEventExchange(std::shared_ptr<CInternetSession> session, EventExchangeRequest request,
                               DWORD deadline)
    : m_pSession(std::move(session)), m_request(std::move(request)), m_dwDeadline(deadline),
      m_ullStarted(::GetTickCount64()), m_hWritten(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hEnded(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CEventExchange::~CEventExchange()
{
    if (m_hWritten) ::CloseHandle(m_hWritten);
    if (m_hEnded) ::CloseHandle(m_hEnded);
}

std::shared_ptr<CEventExchange> CEventExchange::Start(const std::shared_ptr<CInternetSession>& session,
                                                      const EventExchangeRequest& request, DWORD deadlineMilliseconds)
{
    std::shared_ptr<CEventExchange> exchange(new CEventExchange(session, request, deadlineMilliseconds));
    if (!exchange->m_hWritten || !exchange->m_hEnded)
        ThrowEventsTrackerException(L"Can not start a request to Kelvara Event Tracker web service.");
    try {
        std::thread(Run, exchange).detach();   // the thread keeps the exchange alive
    } catch (const std::system_error&) {
        ThrowEventsTrackerException(L"Can not start a request to Kelvara Event Tracker web service.");
    }
    return exchange;
}

void CEventExchange::Run(const std::shared_ptr<CEventExchange>& exchange)
{
    try {
        exchange->Post();
    } catch (...) {
        TakeCurrentFailure();   // no answer; nobody is told more than that
    }
    ::SetEvent(exchange->m_hWritten);
    ::SetEvent(exchange->m_hEnded);
}

// WinINet reports on the thread that sends; the context is the exchange's written event.
void CALLBACK CEventExchange::OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD)
{
    if (status == INTERNET_STATUS_REQUEST_SENT && context) ::SetEvent(reinterpret_cast<HANDLE>(context));
}

void CEventExchange::Post()
{
    std::unique_ptr<CHttpConnection> connection(m_pSession->GetHttpConnection(m_request.host, m_request.port));
    SetTimeouts(*connection, m_dwDeadline);
    LateBound::InternetSetStatusCallbackW(*connection, &CEventExchange::OnStatus);

    DWORD flags = INTERNET_FLAG_EXISTING_CONNECT;
    if (m_request.secure) flags |= INTERNET_FLAG_SECURE;
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(HTTP_VERB_POST, m_request.object, nullptr,
                                                            reinterpret_cast<DWORD_PTR>(m_hWritten), nullptr,
                                                            L"HTTP/1.1", flags));
    SetTimeouts(*file, m_dwDeadline);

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
    const ULONGLONG elapsed = ::GetTickCount64() - m_ullStarted;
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

bool CEventExchange::WaitForAnswer() const
{
    ::WaitForSingleObject(m_hEnded, TimeLeft());
    return ::WaitForSingleObject(m_hEnded, 0) == WAIT_OBJECT_0 && m_bAnswered;
}
