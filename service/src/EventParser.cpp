/*
 * Parses an AddEvent SOAP body with expat, using callbacks that share one ParseState. OnStart
 * checks each element against its depth: Envelope at 0, Body at 1, AddEvent at 2 and a known field
 * at 3. It marks each field's bit in seen and points field at the member whose text OnText
 * appends. Any breach calls Fail, which keeps the first reason and stops the parser. ParseAddEvent
 * reports that reason ahead of expat's own error and then requires all five field bits.
 */
#include "EventParser.h"

#include <expat.h>

#include <memory>

namespace {

// Namespaced names arrive as the URI, this character, then the local name. A name in no namespace
// has no separator, so the fields match only without a namespace.
constexpr char kSeparator = '\n';   // expat joins namespace and local name with it
const std::string kEnvelope = "http://schemas.xmlsoap.org/soap/envelope/\nEnvelope";
const std::string kBody = "http://schemas.xmlsoap.org/soap/envelope/\nBody";
const std::string kAddEvent = "urn:EventsTracker\nAddEvent";

struct ParseState {
    XML_Parser parser = nullptr;
    AddEvent* event = nullptr;
    std::string reason;
    int depth = 0;                 // elements open
    std::string* field = nullptr;  // the field whose text is being read
    unsigned seen = 0;             // bit per field

    // Only the first reason is kept; later callbacks that fail before expat stops cannot replace
    // it.
    void Fail(std::string why)
    {
        if (reason.empty()) reason = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    std::string* FieldNamed(const std::string& name, unsigned& bit)
    {
        struct Field { const char* name; std::string AddEvent::*member; };
        static const Field fields[] = {{"source", &AddEvent::source}, {"category", &AddEvent::category},
                                       {"data", &AddEvent::data}, {"txnid", &AddEvent::txnid},
                                       {"mac", &AddEvent::mac}};
        // Field i gets bit 1<<i, so bits 0 to 4 mark the fields, in the same order as the names
        // checked at the end of ParseAddEvent.
        for (unsigned i = 0; i < 5; ++i) {
            if (name == fields[i].name) {
                bit = 1u << i;
                return &(event->*fields[i].member);
            }
        }
        return nullptr;
    }
};

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/)
{
    auto& state = *static_cast<ParseState*>(user);
    const std::string element(name);
    // The depth before this element is opened, counted from 0 for the root.
    const int depth = state.depth++;
    if (depth == 0 && element != kEnvelope) return state.Fail("The document is not a SOAP 1.1 envelope.");
    if (depth == 1 && element != kBody) return state.Fail("The envelope holds something other than one Body.");
    if (depth == 2 && element != kAddEvent) return state.Fail("The body holds something other than one AddEvent.");
    if (depth == 3) {
        unsigned bit = 0;
        state.field = state.FieldNamed(element, bit);
        if (!state.field) return state.Fail("AddEvent holds an unknown element.");
        if (state.seen & bit) return state.Fail("AddEvent holds a field twice.");
        state.seen |= bit;
    }
    // Failing returns at once, so nothing at depth 4 or deeper is ever accepted.
    if (depth >= 4) return state.Fail("A field holds an element instead of text.");
    if (depth == 0) return;
    // Only one Body and one AddEvent.
    static const unsigned kOpenedBody = 1u << 8, kOpenedAddEvent = 1u << 9;
    const unsigned opened = depth == 1 ? kOpenedBody : depth == 2 ? kOpenedAddEvent : 0;
    if (opened) {
        if (state.seen & opened) return state.Fail("The envelope holds more than one event.");
        state.seen |= opened;
    }
}

void XMLCALL OnEnd(void* user, const XML_Char* /*name*/)
{
    auto& state = *static_cast<ParseState*>(user);
    // Closing a field brings the depth back to 3, which ends its text, so text between fields is
    // checked as whitespace.
    if (--state.depth == 3) state.field = nullptr;
}

void XMLCALL OnText(void* user, const XML_Char* text, int length)
{
    auto& state = *static_cast<ParseState*>(user);
    // Expat may deliver one field's text in several pieces, so they are appended.
    if (state.field) {
        state.field->append(text, static_cast<size_t>(length));
        return;
    }
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return state.Fail("The document holds text outside the fields.");
    }
}

// Refusing at the start of the declaration means nothing it declares is ever used.
void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<ParseState*>(user)->Fail("A document type definition is not allowed.");
}

void XMLCALL OnEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*)
{
    static_cast<ParseState*>(user)->Fail("A document type definition is not allowed.");
}

}  // namespace

bool ParseAddEvent(std::string_view body, AddEvent& event, std::string& reason)
{
    // Reset first, so a failed parse never leaves fields from an earlier call.
    event = AddEvent{};
    // "UTF-8" here overrides whatever encoding the document declares.
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS("UTF-8", kSeparator),
                                                                              XML_ParserFree);
    if (!parser) {
        reason = "The parser could not be made.";
        return false;
    }
    ParseState state;
    state.parser = parser.get();
    state.event = &event;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    XML_SetEntityDeclHandler(parser.get(), OnEntityDeclaration);
    // Parameter entities are never expanded.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // The whole body is given at once as the final piece.
    const XML_Status status = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
    // A Fail stops the parser, which then reports an error too, so our own reason is checked
    // before expat's status.
    if (!state.reason.empty()) {
        reason = state.reason;
        return false;
    }
    if (status != XML_STATUS_OK) {
        reason = std::string("The document is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser.get())) +
                 " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ".";
        return false;
    }
    static const char* const names[] = {"source", "category", "data", "txnid", "mac"};
    // The first missing field in order is named. Example: with category and mac both absent, the
    // reason names the category.
    for (unsigned i = 0; i < 5; ++i) {
        if (!(state.seen & (1u << i))) {
            reason = std::string("AddEvent lacks its ") + names[i] + ".";
            return false;
        }
    }
    return true;
}
