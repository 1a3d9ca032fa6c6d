#include "services/EventRequest.h"

namespace {

constexpr wchar_t kReplacementCharacter = L'\xFFFD';

bool IsHighSurrogate(wchar_t ch) { return ch >= 0xD800 && ch <= 0xDBFF; }
bool IsLowSurrogate(wchar_t ch) { return ch >= 0xDC00 && ch <= 0xDFFF; }

// Not allowed anywhere in an XML 1.0 document, not even as a character reference. System error
// texts and text quoted from the network can hold them, and one would make the service reject
// the whole request.
bool IsForbiddenInXml(wchar_t ch)
{
    return (ch < 0x20 && ch != L'\t' && ch != L'\n' && ch != L'\r') || ch == 0xFFFE || ch == 0xFFFF;
}

}  // namespace

CString EscapeXmlText(LPCWSTR text)
{
    CString escaped;
    for (const wchar_t* p = text ? text : L""; *p; ++p) {
        if (IsHighSurrogate(*p) && IsLowSurrogate(p[1])) {   // a pair: one character beyond U+FFFF
            escaped += *p;
            escaped += *++p;
            continue;
        }
        if (IsHighSurrogate(*p) || IsLowSurrogate(*p) || IsForbiddenInXml(*p)) {
            escaped += kReplacementCharacter;
            continue;
        }
        switch (*p) {
        case L'&': escaped += L"&amp;"; break;
        case L'<': escaped += L"&lt;"; break;
        case L'>': escaped += L"&gt;"; break;
        default: escaped += *p; break;
        }
    }
    return escaped;
}

CString BuildEventRequestBody(LPCWSTR source, LPCWSTR category, LPCWSTR data, LPCWSTR txnId, LPCWSTR mac)
{
    CString body(L"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                 L"<s:Body s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""
                 L" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                 L" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
                 L"<q1:AddEvent xmlns:q1=\"urn:EventsTracker\">"
                 L"<source xsi:type=\"xsd:string\">");
    body += source;
    body += L"</source><category xsi:type=\"xsd:string\">";
    body += EscapeXmlText(category);
    body += L"</category><data xsi:type=\"xsd:string\">";
    body += EscapeXmlText(data);
    body += L"</data><txnid xsi:type=\"xsd:string\">";
    body += txnId;
    body += L"</txnid><mac xsi:type=\"xsd:string\">";
    body += mac;
    body += L"</mac></q1:AddEvent></s:Body></s:Envelope>";
    return body;
}
