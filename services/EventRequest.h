// The SOAP 1.1 AddEvent request body of the event-tracking web service.
#pragma once

#include "framework/String.h"

// Replaces & < > by their XML entities and every character that XML 1.0 does not allow in a
// document (the C0 controls but tab, line feed and carriage return; a surrogate without its
// partner; U+FFFE and U+FFFF) by U+FFFD, so that any text makes a well-formed request.
CString EscapeXmlText(LPCWSTR text);

// The body before its UTF-8 encoding: envelope, source, category, data, txnid and mac, with
// nothing between the elements. Category and data are escaped here.
CString BuildEventRequestBody(LPCWSTR source, LPCWSTR category, LPCWSTR data, LPCWSTR txnId, LPCWSTR mac);
