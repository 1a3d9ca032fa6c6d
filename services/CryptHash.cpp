#include "services/CryptHash.h"

#include <functional>

CCryptHash::~CCryptHash()
{
    if (m_hHash) ::CryptDestroyHash(m_hHash);
}

bool CCryptHash::Create(HCRYPTPROV provider, ALG_ID algorithm)
{
    HCRYPTHASH hash = 0;
    if (!::CryptCreateHash(provider, algorithm, 0, 0, &hash)) return false;
    if (m_hHash) ::CryptDestroyHash(m_hHash);
    m_hHash = hash;
    return true;
}

bool CCryptHash::Add(const void* data, DWORD length)
{
    return ::CryptHashData(m_hHash, static_cast<const BYTE*>(data), length, 0) != FALSE;
}

bool CCryptHash::GetValue(std::vector<BYTE>& value)
{
    value.resize(64);   // room for every digest CryptoAPI makes
    DWORD length = static_cast<DWORD>(value.size());
    if (!::CryptGetHashParam(m_hHash, HP_HASHVAL, value.data(), &length, 0)) return false;
    value.resize(length);
    return true;
}

CString HexText(const BYTE* bytes, size_t count, bool upperCase)
{
    CString hex;
    for (size_t i = 0; i < count; ++i) hex.AppendFormat(upperCase ? L"%02X" : L"%02x", bytes[i]);
    return hex;
}

namespace {

// SHA-256 of what feed adds to the hash, through a provider of its own.
bool ComputeSha256(const std::function<bool(CCryptHash&)>& feed, CString& hex)
{
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    bool computed = false;
    {
        CCryptHash hash;   // destroyed before its provider is released
        std::vector<BYTE> value;
        if (hash.Create(provider, CALG_SHA_256) && feed(hash) && hash.GetValue(value)) {
            hex = HexText(value.data(), value.size());
            computed = true;
        }
    }
    ::CryptReleaseContext(provider, 0);
    return computed;
}

}  // namespace

bool ComputeSha256Hex(const void* data, size_t length, CString& hex)
{
    return ComputeSha256(
        [&](CCryptHash& hash) {
            // Hashed in pieces that a DWORD length can carry.
            const auto* bytes = static_cast<const BYTE*>(data);
            for (size_t done = 0; done < length;) {
                const DWORD piece = static_cast<DWORD>(length - done < 0x40000000u ? length - done : 0x40000000u);
                if (!hash.Add(bytes + done, piece)) return false;
                done += piece;
            }
            return true;
        },
        hex);
}

bool ComputeFileSha256Hex(HANDLE file, CString& hex)
{
    return ComputeSha256(
        [&](CCryptHash& hash) {
            LARGE_INTEGER start = {};
            if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
            std::vector<BYTE> chunk(64 * 1024);
            for (;;) {
                DWORD read = 0;
                if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) return false;
                if (read == 0) return true;
                if (!hash.Add(chunk.data(), read)) return false;
            }
        },
        hex);
}
