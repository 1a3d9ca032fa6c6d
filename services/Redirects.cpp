/*
 * Checks each redirect the installer follows itself. FollowRedirect stops past the limit, resolves
 * Location against the address it came from, and accepts only an http or https target that keeps
 * https. IsRedirectStatus picks the answers to pass here.
 */
#include "services/Redirects.h"

#include "framework/Internet.h"
#include "framework/SystemDlls.h"

#include <string>

namespace {

// location resolved against base, as a browser does; empty when it cannot be.
CString Resolve(const CString& base, const CString& location)
{
    std::wstring combined(INTERNET_MAX_URL_LENGTH + 1, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD length = static_cast<DWORD>(combined.size());
        if (LateBound::InternetCombineUrlW(base, location, combined.data(), &length, 0)) {
            // On success length counts the characters written, so the resize drops the trailing
            // zeros.
            combined.resize(length);
            return CString(combined);
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        // Grows the buffer to the size the failed call reported, plus one, for the single retry.
        combined.assign(length + 1, L'\0');
    }
    return CString();
}

}  // namespace

bool IsRedirectStatus(DWORD status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool FollowRedirect(const CString& from, const CString& location, int redirect, CString& target, CString& failure)
{
    // redirect counts from 1: with the limit of 10, the tenth is followed and the eleventh fails.
    if (redirect > kMaximumRedirects) {
        failure.Format(L"The download of %s was redirected more than %d times in a row.", from.GetString(),
                       kMaximumRedirects);
        return false;
    }
    // An empty Location gives an empty target, which the next check rejects.
    target = location.IsEmpty() ? CString() : Resolve(from, location);
    DWORD service = 0, fromService = 0;
    CString server, object;
    INTERNET_PORT port = 0;
    if (target.IsEmpty() || !AfxParseURL(target, service, server, object, port) ||
        (service != AFX_INET_SERVICE_HTTP && service != AFX_INET_SERVICE_HTTPS)) {
        failure.Format(L"The download of %s was redirected to \"%s\", an address the installer can not download from.",
                       from.GetString(), location.GetString());
        return false;
    }
    // Only fromService is wanted from this parse; it stays 0 when from does not parse.
    AfxParseURL(from, fromService, server, object, port);
    if (fromService == AFX_INET_SERVICE_HTTPS && service == AFX_INET_SERVICE_HTTP) {
        failure.Format(L"The secure download of %s was redirected to %s, an address that is not secure. The installer "
                       L"does not follow a redirect from https to http.",
                       from.GetString(), target.GetString());
        return false;
    }
    return true;
}
