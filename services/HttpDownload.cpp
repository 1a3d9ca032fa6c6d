#include "services/HttpDownload.h"

#include "framework/File.h"
#include "framework/String.h"
#include "platform/Platform.h"
#include "services/CurrentFailure.h"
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

// An attempt with whatever it throws turned into a failure and its reason.
bool TryAttempt(const DownloadAttempt& attempt, CString& failure)
{
    try {
        return attempt(failure);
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

}  // namespace

void CByteArraySink::Begin(uint64_t announced)
{
    m_received = 0;
    m_buffer.SetSize(0);
    if (announced <= m_maxBytes) m_buffer.SetSize(static_cast<INT_PTR>(announced));
}

bool CByteArraySink::Write(const BYTE* data, UINT count)
{
    const uint64_t offset = m_received;
    m_received += count;
    if (m_received > m_maxBytes) return false;
    if (static_cast<uint64_t>(m_buffer.GetSize()) < m_received) m_buffer.SetSize(static_cast<INT_PTR>(m_received));
    std::memcpy(m_buffer.GetData() + offset, data, count);
    return true;
}

bool FetchOnce(CInternetSession& session, LPCWSTR url, IBodySink& sink, DownloadProgressCallback callback,
               void* param, CString* failure)
{
    // Nothing fetched here is ever read twice: keeping it out of the Internet cache spares the
    // user's disk a second copy of every package and halves WinINet's cost per small file.
    const std::unique_ptr<CHttpFile> response(
        session.OpenURL(url, 1, INTERNET_FLAG_TRANSFER_ASCII | INTERNET_FLAG_NO_CACHE_WRITE));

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
            SetFailure(failure, L"The download of %s was refused: it is larger than expected.", url);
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

bool RunDownloadAttempts(const DownloadAttempt& attempt, IOwnerWindow& owner, CString& lastFailure)
{
    int counter = kAttemptsPerRun;
    // A cancelled run starts no attempt, waits no pause and asks nothing.
    while (!IsRunCancelled()) {
        CString failure;
        if (TryAttempt(attempt, failure)) return !IsRunCancelled();
        lastFailure = failure;
        if (IsRunCancelled()) break;

        // The pauses grow: 5 s after the first failure of a run, 9 s after the last.
        Platform().Sleep(static_cast<DWORD>(10 - counter) * 1000);
        if (counter <= 1) {
            if (IsRunCancelled()) break;
            if (UserChoosesRetry(owner)) counter = kAttemptsPerRun;
        }
        // Right after a Retry too, so every later run has one attempt less than the first.
        if (--counter <= 0) break;
    }
    return false;
}

bool DownloadToBuffer(CInternetSession& session, LPCWSTR url, CByteArray& buffer,
                      DownloadProgressCallback callback, void* param, IOwnerWindow& owner)
{
    CByteArraySink sink(buffer);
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

    CFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite);
    if (!body.IsEmpty()) file.Write(body.GetData(), static_cast<UINT>(body.GetSize()));
    file.Close();
    return true;
}

uint64_t GetFileLength(LPCWSTR path)
{
    CFile file(path, CFile::modeRead);
    const uint64_t length = file.GetLength();
    file.Close();
    return length;
}
