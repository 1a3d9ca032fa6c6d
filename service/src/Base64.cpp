/*
 * Decodes base64 four characters at a time. Each group's six-bit digits are packed into a 24-bit
 * value, and one to three bytes are taken from its top, fewer when the last group ends in padding.
 */
#include "Base64.h"

namespace {

int DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may carry '='. In any other group '=' fails as a digit.
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=') return std::nullopt;   // "x=y=" is no padding
        unsigned value = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int digit = 0;
            if (j >= 4 - padding) {
                if (c != '=') return std::nullopt;
            } else if ((digit = DigitValue(c)) < 0) {
                return std::nullopt;
            }
            value = value << 6 | static_cast<unsigned>(digit);
        }
        // For example, TWE= has one padding character and decodes to the two bytes Ma.
        out += static_cast<char>(value >> 16 & 0xFF);
        if (padding < 2) out += static_cast<char>(value >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(value & 0xFF);
    }
    return out;
}
