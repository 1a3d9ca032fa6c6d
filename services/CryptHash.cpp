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

// The digest of what feed adds to the hash, through a provider of its own (the AES provider
// has both algorithms).
bool Digest(DigestAlgorithm algorithm, const std::function<bool(CCryptHash&)>& feed, std::vector<BYTE>& value)
{
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    bool computed = false;
    {
        CCryptHash hash;   // destroyed before its provider is released
        const ALG_ID id = algorithm == DigestAlgorithm::Sha1 ? CALG_SHA1 : CALG_SHA_256;
        computed = hash.Create(provider, id) && feed(hash) && hash.GetValue(value);
    }
    ::CryptReleaseContext(provider, 0);
    return computed;
}

bool ToHex(bool computed, const std::vector<BYTE>& value, CString& hex)
{
    if (computed) hex = HexText(value.data(), value.size());
    return computed;
}

}  // namespace

bool ComputeDigest(DigestAlgorithm algorithm, const void* data, size_t length, std::vector<BYTE>& value)
{
    return Digest(
        algorithm,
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
        value);
}

bool ComputeFileDigest(DigestAlgorithm algorithm, HANDLE file, std::vector<BYTE>& value)
{
    return Digest(
        algorithm,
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
        value);
}

bool ComputeSha256Hex(const void* data, size_t length, CString& hex)
{
    std::vector<BYTE> value;
    return ToHex(ComputeDigest(DigestAlgorithm::Sha256, data, length, value), value, hex);
}

bool ComputeFileSha256Hex(HANDLE file, CString& hex)
{
    std::vector<BYTE> value;
    return ToHex(ComputeFileDigest(DigestAlgorithm::Sha256, file, value), value, hex);
}
