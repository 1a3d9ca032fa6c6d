/*
 * Wraps WinINet for the framework's HTTP use. A CInternetSession opens the root handle; OpenURL
 * gets a request from it directly, and GetHttpConnection gets a connection whose OpenRequest gets
 * one. Each object owns its handle through CInternetHandle and closes it when destroyed, so every
 * object handed out must be deleted by the caller. Every WinINet call goes through LateBound and
 * is looked up in System32 on first use. Calls that leave no usable handle or data throw
 * CInternetException with the last error, while the option and query calls return FALSE.
 */
#include "framework/Internet.h"

#include "framework/SystemDlls.h"

#include <cwchar>
#include <string>

BOOL CInternetException::GetErrorMessage(LPWSTR buffer, UINT capacity, PUINT helpContext) const
{
    if (helpContext) *helpContext = 0;
    // The text is looked up with wininet's module handle because WinINet's error codes belong to
    // that module rather than to the system table; an empty result falls back to the bare code.
    CString text = AfxFormatSystemMessage(m_dwError, ::GetModuleHandleW(L"wininet.dll"));
    if (text.IsEmpty())
        text.Format(L"An Internet error occurred. Error code: %lu.", m_dwError);
    CopyMessage(text, buffer, capacity);
    return TRUE;
}

void AfxThrowInternetException(DWORD_PTR context, DWORD error)
{
    // Zero means the thread's last error is read here, so this must run straight after the failing
    // call, before anything else can reset it.
    if (error == 0) error = ::GetLastError();
    // Thrown as a heap pointer of the base type, so handlers catch CException*.
    throw static_cast<CException*>(new CInternetException(error, context));
}

BOOL AfxParseURL(LPCWSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port)
{
    // Reset first so that every FALSE return leaves serviceType unknown.
    serviceType = AFX_INET_SERVICE_UNK;
    if (!url || !*url) return FALSE;

    wchar_t host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = static_cast<DWORD>(std::size(host));
    parts.dwUrlPathLength = 1;    // non-zero lengths without buffers: point into the URL
    parts.dwExtraInfoLength = 1;
    if (!LateBound::InternetCrackUrlW(url, 0, 0, &parts)) return FALSE;

    switch (parts.nScheme) {
    case INTERNET_SCHEME_HTTP: serviceType = AFX_INET_SERVICE_HTTP; break;
    case INTERNET_SCHEME_HTTPS: serviceType = AFX_INET_SERVICE_HTTPS; break;
    case INTERNET_SCHEME_FTP: serviceType = AFX_INET_SERVICE_FTP; break;
    default: serviceType = AFX_INET_SERVICE_UNK; break;
    }
    server = host;
    object = CString(parts.lpszUrlPath, static_cast<int>(parts.dwUrlPathLength)) +
             CString(parts.lpszExtraInfo, static_cast<int>(parts.dwExtraInfoLength));
    if (object.IsEmpty()) object = L"/";
    port = parts.nPort;
    // A URL that cracks but names no host is still refused, and serviceType is set back to
    // unknown.
    if (server.IsEmpty()) {
        serviceType = AFX_INET_SERVICE_UNK;
        return FALSE;
    }
    return TRUE;
}

void CInternetHandle::Close()
{
    // Closing twice does nothing, because the handle is cleared after the first close.
    if (m_hInternet) {
        LateBound::InternetCloseHandle(m_hInternet);
        m_hInternet = nullptr;
    }
}

BOOL CInternetHandle::SetOption(DWORD option, DWORD value)
{
    return LateBound::InternetSetOptionW(m_hInternet, option, &value, sizeof(value));
}

BOOL CInternetHandle::SetOption(DWORD option, LPCWSTR text)
{
    // text must be non-null because its length is taken with wcslen; the length passed counts the
    // terminator.
    return LateBound::InternetSetOptionW(m_hInternet, option, const_cast<LPWSTR>(text),
                                         static_cast<DWORD>(wcslen(text) + 1));
}

BOOL CInternetHandle::QueryOption(DWORD option, DWORD& value) const
{
    DWORD size = sizeof(value);
    return LateBound::InternetQueryOptionW(m_hInternet, option, &value, &size);
}

void CInternetHandle::SetTimeouts(DWORD milliseconds)
{
    // Return values are ignored, so if one option fails the other two are still set.
    SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, milliseconds);
    SetOption(INTERNET_OPTION_SEND_TIMEOUT, milliseconds);
    SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, milliseconds);
}

BOOL CHttpFile::AddRequestHeaders(LPCWSTR headers, DWORD modifiers, int length)
{
    return LateBound::HttpAddRequestHeadersW(m_hInternet, headers, static_cast<DWORD>(length), modifiers);
}

BOOL CHttpFile::SendRequest(LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength)
{
    // Returns TRUE whenever it returns; a failed send throws with this file's context.
    if (!LateBound::HttpSendRequestW(m_hInternet, headers, headersLength, optional, optionalLength))
        AfxThrowInternetException(m_dwContext);
    return TRUE;
}

BOOL CHttpFile::QueryInfo(DWORD infoLevel, DWORD& result)
{
    // The caller must include HTTP_QUERY_FLAG_NUMBER in infoLevel to get result as a number.
    DWORD size = sizeof(result);
    return LateBound::HttpQueryInfoW(m_hInternet, infoLevel, &result, &size, nullptr);
}

BOOL CHttpFile::QueryInfo(DWORD infoLevel, CString& result)
{
    result.Empty();
    // The first call has no buffer and only measures. A success here, or any error other than
    // ERROR_INSUFFICIENT_BUFFER (a missing header, say), returns FALSE and leaves result empty.
    DWORD size = 0;
    if (LateBound::HttpQueryInfoW(m_hInternet, infoLevel, nullptr, &size, nullptr) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return FALSE;
    // size is in bytes, and one character more is allocated: 20 bytes gives 11 characters. The
    // second call overwrites size with the bytes it returned, and the resize keeps exactly those.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!LateBound::HttpQueryInfoW(m_hInternet, infoLevel, text.data(), &size, nullptr)) return FALSE;
    text.resize(size / sizeof(wchar_t));
    result = CString(text);
    return TRUE;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& statusCode)
{
    // Zeroed first so that a failed query leaves 0 rather than the caller's old value.
    statusCode = 0;
    return QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, statusCode);
}

DWORD CHttpFile::GetLength()
{
    DWORD available = 0;
    // A failure throws instead of returning 0, so 0 here means the call succeeded and reported
    // nothing available.
    if (!LateBound::InternetQueryDataAvailable(m_hInternet, &available, 0, 0))
        AfxThrowInternetException(m_dwContext);
    return available;
}

UINT CHttpFile::Read(void* buffer, UINT count)
{
    DWORD read = 0;
    // read is 0 when the call succeeds at the end of the body, which is how callers know the body
    // is complete.
    if (!LateBound::InternetReadFile(m_hInternet, buffer, count, &read))
        AfxThrowInternetException(m_dwContext);
    return read;
}

CHttpFile* CHttpConnection::OpenRequest(int verb, LPCWSTR objectName, LPCWSTR referer, DWORD_PTR context,
                                        LPCWSTR* acceptTypes, LPCWSTR version, DWORD flags)
{
    // Every verb other than HTTP_VERB_POST sends GET, not just HTTP_VERB_GET.
    const wchar_t* verbName = verb == HTTP_VERB_POST ? L"POST" : L"GET";
    HINTERNET request = LateBound::HttpOpenRequestW(m_hInternet, verbName, objectName, version, referer, acceptTypes,
                                           flags, context);
    // The throw comes before the new, so a failure leaves nothing to free; on success the
    // CHttpFile owns request and closes it.
    if (!request) AfxThrowInternetException(context);
    return new CHttpFile(request, context);
}

CInternetSession::CInternetSession(LPCWSTR agent, DWORD_PTR context, DWORD accessType, LPCWSTR proxyName,
                                   LPCWSTR proxyBypass, DWORD flags)
    : m_dwContext(context)
{
    // A failure throws out of the constructor, so there is no session object to destroy.
    m_hInternet = LateBound::InternetOpenW(agent, accessType, proxyName, proxyBypass, flags);
    if (!m_hInternet) AfxThrowInternetException(context);
}

CHttpFile* CInternetSession::OpenURL(LPCWSTR url, DWORD_PTR context, DWORD flags, LPCWSTR headers,
                                     DWORD headersLength)
{
    (void)context;   // like the framework, requests carry the session's own context
    // The request always carries the session's context, whatever the caller passed.
    HINTERNET request = LateBound::InternetOpenUrlW(m_hInternet, url, headers, headersLength, flags, m_dwContext);
    if (!request) AfxThrowInternetException(m_dwContext);
    return new CHttpFile(request, m_dwContext);
}

CHttpConnection* CInternetSession::GetHttpConnection(LPCWSTR server, INTERNET_PORT port, LPCWSTR userName,
                                                     LPCWSTR password)
{
    HINTERNET connection = LateBound::InternetConnectW(m_hInternet, server, port, userName, password,
                                              INTERNET_SERVICE_HTTP, 0, m_dwContext);
    if (!connection) AfxThrowInternetException(m_dwContext);
    return new CHttpConnection(connection, m_dwContext);
}
