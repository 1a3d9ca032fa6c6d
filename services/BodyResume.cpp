#include "services/BodyResume.h"

namespace {

constexpr DWORD kPartialContent = 206;
constexpr DWORD kRangeNotSatisfiable = 416;

bool IsWholeBodyStatus(DWORD status) { return status >= 200 && status <= 299 && status != kPartialContent; }

// Reads decimal digits from text at position on; false when there are none or they overflow.
bool ReadNumber(const CString& text, int& position, uint64_t& value)
{
    const int start = position;
    value = 0;
    while (position < text.GetLength() && text[position] >= L'0' && text[position] <= L'9') {
        const uint64_t digit = static_cast<uint64_t>(text[position] - L'0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++position;
    }
    return position > start;
}

bool Expect(const CString& text, int& position, wchar_t ch)
{
    if (position >= text.GetLength() || text[position] != ch) return false;
    ++position;
    return true;
}

}  // namespace

bool ParseDecimal(const CString& text, uint64_t& value)
{
    const CString trimmed = CString(text).Trim();
    int position = 0;
    return ReadNumber(trimmed, position, value) && position == trimmed.GetLength();
}

CString ValidatorOf(const AnsweredBody& answer)
{
    const CString etag = CString(answer.etag).Trim();
    if (etag.GetLength() >= 2 && etag[0] == L'"' && etag[etag.GetLength() - 1] == L'"') return etag;
    return CString(answer.lastModified).Trim();
}

BodyIdentity IdentityOf(const AnsweredBody& answer)
{
    // A body without a length cannot be told to have ended early, so it is never continued.
    BodyIdentity body;
    if (!answer.hasLength || answer.contentLength == 0) return body;
    body.length = answer.contentLength;
    body.validator = ValidatorOf(answer);
    return body;
}

CString ResumeHeaders(const BodyIdentity& body, uint64_t held)
{
    CString headers;
    if (held == 0 || held >= body.length || body.validator.IsEmpty()) return headers;
    headers.Format(L"Range: bytes=%I64u-\r\nIf-Range: %s\r\n", held, body.validator.GetString());
    return headers;
}

bool ParseContentRange(const CString& text, ContentRange& range)
{
    CString value = CString(text).Trim();
    if (value.Left(6).CompareNoCase(L"bytes ") != 0) return false;
    value = value.Mid(6).Trim();
    int position = 0;
    ContentRange parsed;
    if (!ReadNumber(value, position, parsed.first) || !Expect(value, position, L'-') ||
        !ReadNumber(value, position, parsed.last) || !Expect(value, position, L'/') ||
        !ReadNumber(value, position, parsed.length) || position != value.GetLength())
        return false;
    if (parsed.first > parsed.last || parsed.last >= parsed.length) return false;
    range = parsed;
    return true;
}

AnswerUse JudgeAnswer(const BodyIdentity& body, uint64_t held, bool askedForRest, const AnsweredBody& answer)
{
    if (IsWholeBodyStatus(answer.status)) return AnswerUse::WholeBody;
    if (!askedForRest) return AnswerUse::Unusable;
    if (answer.status == kRangeNotSatisfiable) return AnswerUse::StartOver;
    if (answer.status != kPartialContent) return AnswerUse::Unusable;

    // The part must start where the held bytes end, belong to a body of the same length and,
    // when the answer names its validator, to the same body.
    ContentRange range;
    if (!ParseContentRange(answer.contentRange, range) || range.first != held || range.length != body.length)
        return AnswerUse::StartOver;
    if (answer.hasLength && answer.contentLength != range.last - range.first + 1) return AnswerUse::StartOver;
    const CString validator = ValidatorOf(answer);
    if (!validator.IsEmpty() && validator != body.validator) return AnswerUse::StartOver;
    return AnswerUse::RestOfBody;
}
