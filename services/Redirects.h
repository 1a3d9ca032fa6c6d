// Redirects, followed by the installer itself rather than by WinINet, so that every Windows
// follows the same ones (older WinINet does not know 308) and none leads from a secure
// address back to the open network.
#pragma once

#include "framework/String.h"

// Redirects followed in a row; one more ends the attempt.
constexpr int kMaximumRedirects = 10;

// 301, 302, 303, 307 and 308: the answer names another address in its Location header.
bool IsRedirectStatus(DWORD status);

// Where the redirect number `redirect` (counting from 1) from `from` leads, its Location
// resolved against `from`. False, with the reason in failure, when it is not followed: one
// redirect too many, no usable Location, an address that is neither http nor https, or one
// from https to http.
bool FollowRedirect(const CString& from, const CString& location, int redirect, CString& target, CString& failure);
