// Continuing a body that earlier attempts received only in part, as browsers and download
// managers do: the next request asks for the rest ("Range: bytes=N-") on the condition that
// the body is still the one those bytes came from ("If-Range" with the first answer's strong
// ETag, or its Last-Modified date), and the answer decides whether the held bytes are kept.
#pragma once

#include "framework/String.h"

#include <cstdint>

// How the server named a body, from the answer that began it.
struct BodyIdentity {
    uint64_t length = 0;   // the whole body's length; 0: not known, and the rest is never asked for
    CString validator;     // what If-Range carries; empty: the rest is never asked for
};

// What an answer to a GET says about its body.
struct AnsweredBody {
    DWORD status = 0;
    bool hasLength = false;        // a Content-Length came
    uint64_t contentLength = 0;
    CString contentRange;          // as received; empty when none came
    CString etag, lastModified;    // as received; empty when none came
};

enum class AnswerUse {
    WholeBody,    // a 2xx other than 206: the body from its first byte on; whatever was held goes
    RestOfBody,   // a 206 whose bytes continue those held
    StartOver,    // 416, or a 206 that does not fit what is held: ask again for the whole body
    Unusable,     // any other status, or a 206 that was not asked for
};

// A single byte range of a 206 answer.
struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    uint64_t length = 0;   // the whole body's
};

// The validator If-Range may carry for an answer: its strong ETag, else its Last-Modified
// date (a weak ETag never matches a range); empty when it has neither.
CString ValidatorOf(const AnsweredBody& answer);

// The identity of the body that a WholeBody answer begins.
BodyIdentity IdentityOf(const AnsweredBody& answer);

// The request header lines (each ending in CR LF) that ask for the rest of the body when held
// bytes of it are held; empty when the whole body must be asked for (nothing held, or the
// body's length or validator unknown).
CString ResumeHeaders(const BodyIdentity& body, uint64_t held);

// "bytes FIRST-LAST/LENGTH" with LAST within the body; false for anything else, an unknown
// length ("*") included.
bool ParseContentRange(const CString& text, ContentRange& range);

// What the answer means for the held bytes of the body; askedForRest: the request carried the
// ResumeHeaders of that body and held.
AnswerUse JudgeAnswer(const BodyIdentity& body, uint64_t held, bool askedForRest, const AnsweredBody& answer);

// Decimal digits alone, as HTTP writes lengths; false for anything else or one too large.
bool ParseDecimal(const CString& text, uint64_t& value);
