/*
 * Checks UTF-8 by decoding each sequence from its lead byte and testing the value, and counts code
 * points by skipping continuation bytes.
 */
#include "Utf8.h"

bool IsValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned lead = *p++;
        if (lead < 0x80) continue;
        int more = 0;
        unsigned code = 0, minimum = 0;
        if ((lead & 0xE0) == 0xC0) { more = 1; code = lead & 0x1F; minimum = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { more = 2; code = lead & 0x0F; minimum = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { more = 3; code = lead & 0x07; minimum = 0x10000; }
        else return false;
        // A sequence cut short by the end of the text is refused.
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            const unsigned next = *p++;
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the 0x80 minimum, so it is overlong; ED A0 80 gives 0xD800,
        // a surrogate; a lead byte F5 passes the mask but decodes past 0x10FFFF.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

size_t CodePointCount(std::string_view utf8)
{
    size_t count = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}
