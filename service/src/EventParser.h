// Reads the installer's SOAP 1.1 AddEvent request: an Envelope whose Body holds one AddEvent
// (namespace "urn:EventsTracker") with the fields source, category, data, txnid and mac, each
// once, as text. Document type definitions are refused before anything they declare is used.
#pragma once

#include <string>
#include <string_view>

struct AddEvent {
    std::string source;
    std::string category;
    std::string data;
    std::string txnid;
    std::string mac;
};

// Fills event and returns true, or returns false with the reason (one English sentence).
// body must already be known to be UTF-8.
bool ParseAddEvent(std::string_view body, AddEvent& event, std::string& reason);
