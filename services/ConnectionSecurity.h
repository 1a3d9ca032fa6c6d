// What the user is told when a secure (https) connection fails: the reason in words, so that
// an untrusted, wrongly named or expired certificate is not taken for a cable that came loose.
#pragma once

#include "framework/Afx.h"

// The reason, in words, for a WinINet error about a secure connection (the server's
// certificate, the TLS channel); nullptr for every other error.
LPCWSTR DescribeSecureConnectionFailure(DWORD internetError);

// The reason for an answer to an https request that did not come over a secure channel.
extern const wchar_t kNoSecureConnection[];
