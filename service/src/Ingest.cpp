/*
 * Runs cheap checks on the SOAPAction, the size and the UTF-8 before parsing. It then validates
 * the parsed fields and checks the mac, and only after that replaces profile paths in data. A
 * refusal carries a status and a reason and leaves the event empty. Acceptance leaves status 0.
 */
#include "Ingest.h"

#include "Mac.h"
#include "ProfilePaths.h"
#include "Utf8.h"

namespace {

IngestDecision Refuse(int status, std::string reason)
{
    IngestDecision decision;
    decision.status = status;
    decision.reason = std::move(reason);
    return decision;
}

bool IsUppercaseHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

IngestDecision DecideIngest(std::string_view body, std::string_view soapAction, std::string_view key)
{
    // SOAP 1.1 quotes the action; some clients leave the quotes out.
    if (soapAction != "\"urn:EventsTrackerAction\"" && soapAction != "urn:EventsTrackerAction")
        return Refuse(400, "The SOAPAction is not \"urn:EventsTrackerAction\".");
    // The size is checked before the UTF-8 scan and the parse, so neither ever runs over more than
    // 64 KiB.
    if (body.size() > kMaxBodyBytes) return Refuse(413, "The body is larger than 64 KiB.");
    if (!IsValidUtf8(body)) return Refuse(400, "The body is not UTF-8.");

    IngestDecision decision;
    std::string reason;
    if (!ParseAddEvent(body, decision.event, reason)) return Refuse(400, reason);
    AddEvent& event = decision.event;
    // The length is checked first because IsUppercaseHex accepts an empty text.
    if (event.txnid.size() != 20 || !IsUppercaseHex(event.txnid))
        return Refuse(400, "The txnid is not 20 uppercase hexadecimal digits.");
    // Lengths are counted in code points, not bytes, against the limits in Ingest.h.
    if (CodePointCount(event.source) > kMaxSourceCharacters || CodePointCount(event.category) > kMaxCategoryCharacters ||
        CodePointCount(event.data) > kMaxDataCharacters)
        return Refuse(400, "A field is longer than the service accepts.");
    if (event.category.empty()) return Refuse(400, "The category is empty.");
    // The mac covers only txnid and the key, so changing data afterwards leaves it valid.
    if (!SameSecret(event.mac, ComputeMac(event.txnid, key))) return Refuse(403, "The mac is wrong.");

    event.data = ScrubProfilePaths(event.data);
    return decision;
}
