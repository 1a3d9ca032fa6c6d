// Standard base64 (RFC 4648) decoding, for HTTP Basic credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The decoded bytes; nullopt for anything but canonical, padded base64.
std::optional<std::string> DecodeBase64(std::string_view text);
