// The words the user reads for each WinINet failure of a secure connection.
#include "services/ConnectionSecurity.h"

#include <gtest/gtest.h>

#include <wininet.h>

#include <string>

namespace {

// Only a fragment of each sentence is matched with find, so the wording around it is free to
// change. INVALID_CERT and CERT_ERRORS are expected to share the same "is not valid" wording.
TEST(DescribeSecureConnectionFailure, NamesEachCertificateAndChannelFailureInWords)
{
    const struct {
        DWORD error;
        const wchar_t* words;
    } cases[] = {
        {ERROR_INTERNET_INVALID_CA, L"not issued by an authority this computer trusts"},
        // What Wine reports when the server sends its certificate without the issuing authority.
        {ERROR_INTERNET_SEC_CERT_REV_FAILED, L"its issuer is unknown"},
        {ERROR_INTERNET_SEC_CERT_NO_REV, L"could not be checked for revocation"},
        {ERROR_INTERNET_SEC_CERT_REVOKED, L"has been revoked"},
        {ERROR_INTERNET_SEC_CERT_CN_INVALID, L"for another name than the server's"},
        {ERROR_INTERNET_SEC_CERT_DATE_INVALID, L"has expired or is not valid yet"},
        {ERROR_INTERNET_SEC_INVALID_CERT, L"is not valid"},
        {ERROR_INTERNET_SEC_CERT_ERRORS, L"is not valid"},
        {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, L"asks for a certificate of this computer's"},
        {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, L"no secure connection could be made"},
    };
    for (const auto& c : cases) {
        const wchar_t* words = DescribeSecureConnectionFailure(c.error);
        // ASSERT_NE ends the case before a null pointer could be passed to the std::wstring
        // constructor on the next line.
        ASSERT_NE(nullptr, words) << c.error;
        EXPECT_NE(std::wstring::npos, std::wstring(words).find(c.words)) << c.error << ": " << words;
    }
}

// A null result leaves the caller to use the error's own text. Timeouts, connection, name, reset
// and password errors, as well as 0, all get null.
TEST(DescribeSecureConnectionFailure, LeavesEveryOtherErrorToItsOwnMessage)
{
    for (const DWORD error : {DWORD{ERROR_INTERNET_TIMEOUT}, DWORD{ERROR_INTERNET_CANNOT_CONNECT},
                              DWORD{ERROR_INTERNET_NAME_NOT_RESOLVED}, DWORD{ERROR_INTERNET_CONNECTION_RESET},
                              DWORD{ERROR_INTERNET_INCORRECT_PASSWORD}, DWORD{0}})
        EXPECT_EQ(nullptr, DescribeSecureConnectionFailure(error)) << error;
}

}  // namespace
