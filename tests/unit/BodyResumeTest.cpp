// The rules for continuing a body cut short: what the next request asks for, and what each
// kind of answer means for the bytes held.
#include "services/BodyResume.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A strong ETag, meaning it has no W/ prefix. The cases below expect it to be sent unchanged as
// the If-Range value.
const wchar_t kEtag[] = L"\"5a3-1f\"";
// An HTTP date, which the cases expect as the If-Range value whenever no strong ETag is at hand.
const wchar_t kDate[] = L"Tue, 01 Oct 2024 10:00:00 GMT";

// Copies the CString's characters into a std::wstring, so that EXPECT_EQ can compare and print
// them.
std::wstring Text(const CString& text) { return text.GetString(); }

// A length of 0 doubles as "no Content-Length": hasLength is false exactly when length is 0. Empty
// strings are passed for the headers a case leaves out.
AnsweredBody Answer(DWORD status, const wchar_t* contentRange = L"", uint64_t length = 0, const wchar_t* etag = L"",
                    const wchar_t* lastModified = L"")
{
    AnsweredBody answer;
    answer.status = status;
    answer.hasLength = length != 0;
    answer.contentLength = length;
    answer.contentRange = contentRange;
    answer.etag = etag;
    answer.lastModified = lastModified;
    return answer;
}

// The Range asks for everything from the first byte not held: with 1500 of 4000 held, it is
// "bytes=1500-". A weak ETag is passed over in favour of the date. With no usable validator, no
// length, nothing held, or all 4000 bytes held, the expected headers are empty.
TEST(BodyResume, TheRestIsAskedForOnlyOfABodyWithALengthAndAStrongValidator)
{
    struct Case {
        const char* name;
        AnsweredBody first;   // the answer that began the body
        uint64_t held;
        const wchar_t* headers;
    };
    const Case cases[] = {
        {"strong ETag", Answer(200, L"", 4000, kEtag, kDate), 1500,
         L"Range: bytes=1500-\r\nIf-Range: \"5a3-1f\"\r\n"},
        {"no ETag: the date", Answer(200, L"", 4000, L"", kDate), 1500,
         L"Range: bytes=1500-\r\nIf-Range: Tue, 01 Oct 2024 10:00:00 GMT\r\n"},
        {"weak ETag: the date", Answer(200, L"", 4000, L"W/\"5a3\"", kDate), 1500,
         L"Range: bytes=1500-\r\nIf-Range: Tue, 01 Oct 2024 10:00:00 GMT\r\n"},
        {"weak ETag alone", Answer(200, L"", 4000, L"W/\"5a3\""), 1500, L""},
        {"no validator", Answer(200, L"", 4000), 1500, L""},
        {"no length", Answer(200, L"", 0, kEtag), 1500, L""},
        {"nothing held", Answer(200, L"", 4000, kEtag), 0, L""},
        {"all held", Answer(200, L"", 4000, kEtag), 4000, L""},
    };
    // SCOPED_TRACE labels any failing expectation with the case name, so one loop can report each
    // case apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::wstring(c.headers), Text(ResumeHeaders(IdentityOf(c.first), c.held)));
    }
}

// Both a lowercase and an uppercase unit with surrounding blanks are accepted. Rejected inputs
// are: an unknown span or total ("*"), a missing end, an end before the start, an end at or past
// the total, trailing text, another unit, a negative start, and a total too large for 64 bits.
TEST(BodyResume, ContentRangeIsReadStrictly)
{
    ContentRange range;
    ASSERT_TRUE(ParseContentRange(L"bytes 1500-3999/4000", range));
    EXPECT_EQ(1500u, range.first);
    EXPECT_EQ(3999u, range.last);
    EXPECT_EQ(4000u, range.length);
    ASSERT_TRUE(ParseContentRange(L"  BYTES 0-0/1 ", range));
    EXPECT_EQ(1u, range.length);
    for (const wchar_t* wrong : {L"", L"bytes */4000", L"bytes 1500-3999/*", L"bytes 1500-/4000",
                                 L"bytes 3999-1500/4000", L"bytes 0-4000/4000", L"bytes 1500-3999/4000,5",
                                 L"items 1500-3999/4000", L"bytes -1500-3999/4000",
                                 L"bytes 0-1/99999999999999999999999"}) {
        EXPECT_FALSE(ParseContentRange(wrong, range)) << std::wstring(wrong);
    }
}

// The held body is 4000 bytes with a strong ETag, and 1500 bytes are held. A 206 counts as the
// rest when its Content-Range starts at 1500 and totals 4000; a shorter span still counts. A
// different start, a different total, a Content-Length that disagrees with the span (2000 against
// 1500-3999, which is 2500), or another ETag means starting over.
TEST(BodyResume, EachAnswerToARequestForTheRestIsJudged)
{
    const BodyIdentity body = IdentityOf(Answer(200, L"", 4000, kEtag));
    const uint64_t held = 1500;
    struct Case {
        const char* name;
        AnsweredBody answer;
        bool askedForRest;
        AnswerUse use;
    };
    const Case cases[] = {
        {"206 for the rest", Answer(206, L"bytes 1500-3999/4000", 2500, kEtag), true, AnswerUse::RestOfBody},
        {"206 without length or validator", Answer(206, L"bytes 1500-3999/4000"), true, AnswerUse::RestOfBody},
        {"206 for less than the rest", Answer(206, L"bytes 1500-2999/4000", 1500), true, AnswerUse::RestOfBody},
        {"206 from elsewhere", Answer(206, L"bytes 1000-3999/4000", 3000, kEtag), true, AnswerUse::StartOver},
        {"206 of a body of another length", Answer(206, L"bytes 1500-4999/5000", 3500), true, AnswerUse::StartOver},
        {"206 whose length disagrees", Answer(206, L"bytes 1500-3999/4000", 2000), true, AnswerUse::StartOver},
        {"206 with another ETag", Answer(206, L"bytes 1500-3999/4000", 2500, L"\"other\""), true,
         AnswerUse::StartOver},
        {"206 without Content-Range", Answer(206, L"", 2500, kEtag), true, AnswerUse::StartOver},
        {"416", Answer(416, L"bytes */4000"), true, AnswerUse::StartOver},
        {"200: the body changed or ranges are not served", Answer(200, L"", 4100, L"\"new\""), true,
         AnswerUse::WholeBody},
        {"200 to a whole request", Answer(200, L"", 4000, kEtag), false, AnswerUse::WholeBody},
        {"206 not asked for", Answer(206, L"bytes 0-3999/4000", 4000, kEtag), false, AnswerUse::Unusable},
        {"416 not asked for", Answer(416, L"bytes */4000"), false, AnswerUse::Unusable},
        {"404", Answer(404, L"", 20), true, AnswerUse::Unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // askedForRest decides how an answer is judged. A 200 to a range request replaces what is
        // held with a whole body. A 206 or 416 that was never asked for is unusable, and so is any
        // 404.
        EXPECT_EQ(c.use, JudgeAnswer(body, held, c.askedForRest, c.answer));
    }
}

}  // namespace
