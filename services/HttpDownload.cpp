#include "services/HttpDownload.h"

#include "framework/String.h"
#include "platform/Platform.h"
#include "services/CurrentFailure.h"
#include "services/DownloadBatch.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"
#include "services/RunCancellation.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kAttemptsPerRun = 5;
// Large reads: WinINet on small reads is an order of magnitude slower.
constexpr UINT kReadChunkSize = 64 * 1024;

bool IsSuccessStatus(DWORD status) { return status >= 200 && status <= 299; }

bool IsStopped(const CDownloadBatch* batch) { return IsRunCancelled() || (batch && batch->IsAbandoned()); }

// An attempt with whatever it throws turned into a failure and its reason; file errors go on.
bool TryAttempt(const DownloadAttempt& attempt, CString& failure)
{
    try {
        return attempt(failure);
    } catch (CException* e) {
        if (dynamic_cast<CFileException*>(e) || dynamic_cast<CInstallerException*>(e)) throw;
        failure = CExceptionPtr(e)->GetReportedMessage();
        return false;
    } catch (...) {
        failure = TakeCurrentFailure()->GetReportedMessage();
        return false;
    }
}

void SetFailure(CString* failure, LPCWSTR format, ...)
{
    if (!failure) return;
    va_list args;
    va_start(args, format);
    failure->FormatV(format, args);
    va_end(args);
}

bool UserChoosesRetry(IOwnerWindow& owner)
{
    CString text;
    text.Format(L"Can not download files required to install %s %s! Please check your Internet connection, as "
                L"well as make you sure that your firewall, antivirus or other security software doesn't block "
                L"%s %s Installer from accessing Internet, and try again.",
                kCompanyName, kProductName, kCompanyName, kProductName);
    CString caption;
    caption.Format(L"%s %s Installer", kCompanyName, kProductName);
    return owner.ShowMessageBox(text, caption, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

// Asks the user, one box at a time across a batch; a batch abandoned meanwhile asks nothing.
bool AskToRetry(IOwnerWindow& owner, CDownloadBatch* batch)
{
    if (!batch) return UserChoosesRetry(owner);
    std::lock_guard<std::mutex> turn(batch->BoxTurn());
    if (IsStopped(batch)) return false;
    return UserChoosesRetry(owner);
}

}  // namespace

bool CByteArraySink::Refuse()
{
    if (!m_strTooLarge.IsEmpty()) ThrowInstallerException(m_strTooLarge);
    return false;
}

void CByteArraySink::Begin(uint64_t announced)
{
    m_received = 0;
    m_buffer.SetSize(0);
    if (announced <= m_maxBytes)
        m_buffer.SetSize(static_cast<INT_PTR>(announced));
    else
        Refuse();
}

bool CByteArraySink::Write(const BYTE* data, UINT count)
{
    const uint64_t offset = m_received;
    m_received += count;
    if (m_received > m_maxBytes) return Refuse();
    if (static_cast<uint64_t>(m_buffer.GetSize()) < m_received) m_buffer.SetSize(static_cast<INT_PTR>(m_received));
    std::memcpy(m_buffer.GetData() + offset, data, count);
    return true;
}

bool FetchOnce(CInternetSession& session, LPCWSTR url, IBodySink& sink, DownloadProgressCallback callback,
               void* param, CString* failure, DWORD stallMilliseconds)
{
    DWORD service = 0;
    CString server, object;
    INTERNET_PORT port = 0;
    if (!AfxParseURL(url, service, server, object, port) || service != AFX_INET_SERVICE_HTTP) {
        SetFailure(failure, L"%s is not an address the installer can download from.", url);
        return false;
    }
    // A connection and a request of our own, so that their timeouts apply from the start.
    const std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(server, port));
    connection->SetTimeouts(stallMilliseconds);
    // Nothing fetched here is ever read twice: keeping it out of the Internet cache spares the
    // user's disk a second copy of every package and halves WinINet's cost per small file.
    const std::unique_ptr<CHttpFile> response(connection->OpenRequest(
        HTTP_VERB_GET, object, nullptr, 1, nullptr, nullptr,
        INTERNET_FLAG_TRANSFER_ASCII | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION));
    response->SetTimeouts(stallMilliseconds);
    response->SendRequest();

    DWORD status = 0;
    response->QueryInfoStatusCode(status);
    if (!IsSuccessStatus(status)) {
        SetFailure(failure, L"The server answered the request for %s with status %lu.", url, status);
        return false;
    }

    // Without a Content-Length header the query fails and the length stays 0.
    DWORD announced = 0;
    response->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, announced);
    sink.Begin(announced);

    std::vector<BYTE> chunk(kReadChunkSize);
    uint64_t received = 0;
    for (;;) {
        const UINT count = response->Read(chunk.data(), kReadChunkSize);
        if (count == 0) break;
        // A body that is still arriving when the user cancels is abandoned.
        if (IsRunCancelled()) {
            SetFailure(failure, L"The download of %s was cancelled.", url);
            return false;
        }
        if (!sink.Write(chunk.data(), count)) {
            SetFailure(failure, L"The download of %s was not taken.", url);
            return false;
        }
        received += count;
        if (announced != 0 && callback) callback(announced, received, param);
    }
    if (received < announced) {   // the connection ended early
        SetFailure(failure, L"The download of %s ended after %I64u of %lu bytes.", url, received, announced);
        return false;
    }

    response->Close();
    return true;
}

bool RunDownloadAttempts(const DownloadAttempt& attempt, IOwnerWindow& owner, CString& lastFailure,
                         CDownloadBatch* batch)
{
    const HANDLE abandoned = batch ? batch->AbandonedEvent() : nullptr;
    int counter = kAttemptsPerRun;
    // A cancelled run starts no attempt, waits no pause and asks nothing.
    while (!IsStopped(batch)) {
        CString failure;
        if (TryAttempt(attempt, failure)) return !IsStopped(batch);
        lastFailure = failure;
        if (IsStopped(batch)) break;

        // The pauses grow: 5 s after the first failure of a run, 9 s after the last.
        if (Platform().SleepUnlessSignalled(static_cast<DWORD>(10 - counter) * 1000, RunCancelledEvent(), abandoned))
            break;
        if (counter <= 1) {
            if (IsStopped(batch)) break;
            if (AskToRetry(owner, batch)) counter = kAttemptsPerRun;
        }
        // Right after a Retry too, so every later run has one attempt less than the first.
        if (--counter <= 0) break;
    }
    return false;
}

bool DownloadToBuffer(CInternetSession& session, LPCWSTR url, CByteArray& buffer,
                      DownloadProgressCallback callback, void* param, IOwnerWindow& owner, uint64_t maxBytes,
                      LPCWSTR tooLargeMessage)
{
    CByteArraySink sink(buffer, maxBytes, tooLargeMessage);
    CString lastFailure;
    return RunDownloadAttempts(
        [&](CString& failure) { return FetchOnce(session, url, sink, callback, param, &failure); }, owner,
        lastFailure);
}

bool DownloadToFile(CInternetSession& session, LPCWSTR url, LPCWSTR path, DownloadProgressCallback callback,
                    void* param, IOwnerWindow& owner)
{
    CByteArray body;
    if (!DownloadToBuffer(session, url, body, callback, param, owner)) return false;

    WriteWholeFile(path, body, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite);
    return true;
}

uint64_t GetFileLength(LPCWSTR path)
{
    CFile file(path, CFile::modeRead);
    const uint64_t length = file.GetLength();
    file.Close();
    return length;
}
