// AddEvent bodies as the installer sends them, for the tests and the load generator (bench/).
#pragma once

#include "Mac.h"

#include <string>

inline const std::string kTestKey = "Pq7wLm2XvB9hTz4NcR8yKd";

// Only &, < and > are escaped; quotes stay as they are, which element text allows.
inline std::string EscapeXml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The installer's body, byte for byte; fields already escaped when raw is true.
inline std::string AddEventBody(const std::string& category, const std::string& data,
                                const std::string& txnid = "0123456789ABCDEF0123", std::string mac = "",
                                bool raw = false)
{
    // An empty mac means the right one for txnid under the test key; tests pass a non-empty mac to
    // send a wrong one.
    if (mac.empty()) mac = ComputeMac(txnid, kTestKey);
    // txnid and mac go in unescaped. raw lets tests place entity references or markup in category
    // and data verbatim.
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<s:Body s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<q1:AddEvent xmlns:q1=\"urn:EventsTracker\"><source xsi:type=\"xsd:string\">Lantern Rise</source>"
           "<category xsi:type=\"xsd:string\">" + (raw ? category : EscapeXml(category)) +
           "</category><data xsi:type=\"xsd:string\">" + (raw ? data : EscapeXml(data)) +
           "</data><txnid xsi:type=\"xsd:string\">" + txnid + "</txnid><mac xsi:type=\"xsd:string\">" + mac +
           "</mac></q1:AddEvent></s:Body></s:Envelope>";
}
