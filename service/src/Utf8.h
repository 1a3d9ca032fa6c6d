// UTF-8 and the characters XML allows.
#pragma once

#include <string_view>

// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Number of code points in valid UTF-8.
size_t CodePointCount(std::string_view utf8);
