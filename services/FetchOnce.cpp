// The one GET of every download: a request of its own, its redirects and the proxy's login.
#include "services/HttpDownload.h"

#include "services/ConnectionSecurity.h"
#include "services/ProxyLogin.h"
#include "services/RunCancellation.h"

#include <cstdarg>
#include <memory>
#include <vector>

namespace {

// Large reads: WinINet on small reads is an order of magnitude slower.
constexpr UINT kReadChunkSize = 64 * 1024;

void SetFailure(DownloadFailure* failure, LPCWSTR format, ...)
{
    if (!failure) return;
    va_list args;
    va_start(args, format);
    failure->text.FormatV(format, args);
    failure->toldToUser = false;
    va_end(args);
}

// An http or https URL, split for WinINet.
struct DownloadAddress {
    CString server, object;
    INTERNET_PORT port = 0;
    bool secure = false;
};

bool ParseDownloadAddress(const CString& url, DownloadAddress& address)
{
    DWORD service = 0;
    if (!AfxParseURL(url, service, address.server, address.object, address.port)) return false;
    address.secure = service == AFX_INET_SERVICE_HTTPS;
    return service == AFX_INET_SERVICE_HTTP || address.secure;
}

// A GET on a connection of its own, so that its timeouts apply from the start.
struct SentRequest {
    std::unique_ptr<CHttpConnection> connection;
    std::unique_ptr<CHttpFile> response;
    unsigned login = 0;   // the proxy login it carried
};

void SetSecureConnectionFailure(DownloadFailure* failure, const CString& server, LPCWSTR reason)
{
    if (!failure) return;
    CString text;
    text.Format(L"The secure connection to %s failed: %s.", server.GetString(), reason);
    failure->Set(text, true);
}

// Sends a GET for the address, with the run's proxy login and the extra header lines (each
// ending in CR LF). False, with the reason in failure, when no secure connection could be made
// with an https server (WinINet's own verdict); other network failures throw.
bool SendGet(CInternetSession& session, const DownloadAddress& address, DWORD stallMilliseconds,
             const CString& headers, SentRequest& request, DownloadFailure* failure)
{
    request.connection.reset(session.GetHttpConnection(address.server, address.port));
    request.connection->SetTimeouts(stallMilliseconds);
    // Nothing fetched here is ever read twice: keeping it out of the Internet cache spares the
    // user's disk a second copy of every package and halves WinINet's cost per small file.
    // Redirects are ours to follow (see Redirects.h).
    DWORD flags = INTERNET_FLAG_TRANSFER_ASCII | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                  INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (address.secure) flags |= INTERNET_FLAG_SECURE;
    request.response.reset(
        request.connection->OpenRequest(HTTP_VERB_GET, address.object, nullptr, 1, nullptr, nullptr, flags));
    request.response->SetTimeouts(stallMilliseconds);
    request.login = RunProxyLogin().Apply(*request.response);
    if (!headers.IsEmpty()) request.response->AddRequestHeaders(headers, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    try {
        request.response->SendRequest();
    } catch (CException* e) {
        CExceptionPtr owned(e);
        const auto* internet = dynamic_cast<const CInternetException*>(e);
        const LPCWSTR reason = internet ? DescribeSecureConnectionFailure(internet->m_dwError) : nullptr;
        if (!reason) throw owned.release();
        SetSecureConnectionFailure(failure, address.server, reason);
        return false;
    }
    return true;
}

// A body from an https address is taken only when it came over TLS: Wine's WinINet, for one,
// sends a request again in the clear over a proxy's connection whose CONNECT the proxy refused,
// when the request is sent a second time. (Wine reports no TLS for a redirect's empty answer,
// so this is asked of the answers whose body is taken.)
bool CameSecurely(CHttpFile& response)
{
    DWORD security = 0;
    return response.QueryOption(INTERNET_OPTION_SECURITY_FLAGS, security) && (security & SECURITY_FLAG_SECURE);
}

// Reads what is left of an answer that is not taken (the proxy's 407 page, which its login
// prompt needs read first).
void DiscardBody(CHttpFile& response)
{
    BYTE chunk[4096];
    while (response.Read(chunk, sizeof(chunk)) != 0) {
    }
}

// What the answer says about its body.
AnsweredBody DescribeAnswer(CHttpFile& response, DWORD status)
{
    AnsweredBody answer;
    answer.status = status;
    CString length;
    answer.hasLength = response.QueryInfo(HTTP_QUERY_CONTENT_LENGTH, length) && ParseDecimal(length, answer.contentLength);
    response.QueryInfo(HTTP_QUERY_CONTENT_RANGE, answer.contentRange);
    response.QueryInfo(HTTP_QUERY_ETAG, answer.etag);
    response.QueryInfo(HTTP_QUERY_LAST_MODIFIED, answer.lastModified);
    return answer;
}

// The body of an answer into the sink: all of it (offset 0), or the rest after offset bytes
// held. total is the whole body's length, 0 when unknown (then the body ends with the
// connection).
bool ReadBody(CHttpFile& response, const CString& url, IBodySink& sink, uint64_t offset, uint64_t total,
              DownloadProgressCallback callback, void* param, DownloadFailure* failure)
{
    std::vector<BYTE> chunk(kReadChunkSize);
    uint64_t done = offset;
    for (;;) {
        const UINT count = response.Read(chunk.data(), kReadChunkSize);
        if (count == 0) break;
        // A body that is still arriving when the user cancels is abandoned.
        if (IsRunCancelled()) {
            SetFailure(failure, L"The download of %s was cancelled.", url.GetString());
            return false;
        }
        if (!sink.Write(chunk.data(), count)) {
            SetFailure(failure, L"The download of %s was not taken.", url.GetString());
            return false;
        }
        done += count;
        if (total != 0 && callback) callback(total, done, param);
    }
    if (done < total) {   // the connection ended early
        SetFailure(failure, L"The download of %s ended after %I64u of %I64u bytes.", url.GetString(), done, total);
        return false;
    }
    response.Close();
    return true;
}

}  // namespace

bool FetchOnce(CInternetSession& session, LPCWSTR url, IBodySink& sink, DownloadProgressCallback callback,
               void* param, IOwnerWindow* owner, DownloadFailure* failure, DWORD stallMilliseconds)
{
    CString current(url);
    int redirects = 0;
    BodyIdentity& held = sink.HeldBody();
    for (;;) {
        const CString resumeHeaders = ResumeHeaders(held, sink.Held());
        DownloadAddress address;
        if (!ParseDownloadAddress(current, address)) {
            SetFailure(failure, L"%s is not an address the installer can download from.", current.GetString());
            return false;
        }
        SentRequest request;
        if (!SendGet(session, address, stallMilliseconds, resumeHeaders, request, failure)) return false;
        DWORD status = 0;
        request.response->QueryInfoStatusCode(status);

        if (status == HTTP_STATUS_PROXY_AUTH_REQ) {
            DiscardBody(*request.response);
            if (owner && RunProxyLogin().Renew(request.login, *request.response, *owner)) continue;
            CString text;
            text.Format(L"The proxy server refused the download of %s: it asks for a login, and it was given none "
                        L"that it accepts.",
                        current.GetString());
            if (failure) failure->Set(text, true);
            return false;
        }
        RunProxyLogin().Accepted(request.login);

        if (IsRedirectStatus(status)) {
            CString location, target, reason;
            request.response->QueryInfo(HTTP_QUERY_LOCATION, location);
            if (!FollowRedirect(current, location, ++redirects, target, reason)) {
                if (failure) failure->Set(reason, true);
                return false;
            }
            current = target;
            continue;
        }
        const AnsweredBody answer = DescribeAnswer(*request.response, status);
        const AnswerUse use = JudgeAnswer(held, sink.Held(), !resumeHeaders.IsEmpty(), answer);
        if (use == AnswerUse::StartOver) {
            // The held part is of no use with this server: the whole body, at once.
            held = BodyIdentity();
            continue;
        }
        if (use == AnswerUse::Unusable) {
            SetFailure(failure, L"The server answered the request for %s with status %lu.", current.GetString(), status);
            return false;
        }
        if (address.secure && !CameSecurely(*request.response)) {
            SetSecureConnectionFailure(failure, address.server, kNoSecureConnection);
            return false;
        }
        if (use == AnswerUse::WholeBody) {
            sink.Begin(answer.contentLength);
            held = IdentityOf(answer);
        }
        return ReadBody(*request.response, current, sink, sink.Held(), held.length ? held.length : answer.contentLength,
                        callback, param, failure);
    }
}
