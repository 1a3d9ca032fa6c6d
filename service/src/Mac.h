// The mac of an event: lowercase hexadecimal SHA-1 of the transaction id followed by the key
// that the installer was built with.
#pragma once

#include <string>
#include <string_view>

std::string ComputeMac(std::string_view txnid, std::string_view key);

// Compares in time that does not depend on where the texts differ.
bool SameSecret(std::string_view a, std::string_view b);

std::string HexLower(const unsigned char* bytes, size_t size);
