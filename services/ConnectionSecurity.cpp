#include "services/ConnectionSecurity.h"

#include <wininet.h>

const wchar_t kNoSecureConnection[] = L"no secure connection could be made with the server";

LPCWSTR DescribeSecureConnectionFailure(DWORD internetError)
{
    switch (internetError) {
    case ERROR_INTERNET_INVALID_CA:
        return L"the server's certificate is not issued by an authority this computer trusts";
    // Windows: the revocation check failed. Wine: the certificate's issuer is unknown (the server
    // sent the certificate without the authority that issued it).
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        return L"the server's certificate could not be verified: its issuer is unknown, or whether it was revoked "
               L"could not be checked";
    case ERROR_INTERNET_SEC_CERT_NO_REV:
        return L"the server's certificate could not be checked for revocation";
    case ERROR_INTERNET_SEC_CERT_REVOKED:
        return L"the server's certificate has been revoked";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        return L"the server's certificate is for another name than the server's";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        return L"the server's certificate has expired or is not valid yet";
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
        return L"the server's certificate is not valid";
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
        return L"the server asks for a certificate of this computer's, which the installer does not give";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return kNoSecureConnection;
    default:
        return nullptr;
    }
}
