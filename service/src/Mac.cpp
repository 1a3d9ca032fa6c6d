/*
 * Computes the event's SHA-1 mac as lowercase hex and compares texts with OpenSSL's constant-time
 * memcmp.
 */
#include "Mac.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

std::string HexLower(const unsigned char* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high nibble comes first, so the byte 0xA5 becomes "a5".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

std::string ComputeMac(std::string_view txnid, std::string_view key)
{
    std::string message(txnid);
    message += key;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    return HexLower(digest, sizeof digest);
}

bool SameSecret(std::string_view a, std::string_view b)
{
    // Texts of different lengths fail at once; only equal lengths reach CRYPTO_memcmp.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
