// What POST /WebService.php decides about a request before anything is stored.
#pragma once

#include "EventParser.h"

#include <string>
#include <string_view>

constexpr size_t kMaxBodyBytes = 64 * 1024;
// Generous against the installer's own limits (50 and 1024 characters).
constexpr size_t kMaxSourceCharacters = 100;
constexpr size_t kMaxCategoryCharacters = 100;
constexpr size_t kMaxDataCharacters = 4096;

struct IngestDecision {
    int status = 0;       // 0: accepted, to be stored; otherwise the HTTP status to answer
    std::string reason;   // why it was refused
    AddEvent event;       // when accepted: as stored (profile names replaced)
};

// soapAction: the SOAPAction header's value. key: the shared key.
IngestDecision DecideIngest(std::string_view body, std::string_view soapAction, std::string_view key);
