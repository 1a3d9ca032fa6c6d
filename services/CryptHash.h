// The one CryptoAPI hash wrapper: the events tracker's SHA-1 macs, the SHA-256 checks of what
// the installer downloads and the digests that ClickOnce manifests give for their files. Each
// caller turns a failed step into its own message.
#pragma once

#include "framework/Afx.h"
#include "framework/String.h"

#include <wincrypt.h>

#include <cstddef>
#include <vector>

class CCryptHash {
public:
    CCryptHash() = default;
    ~CCryptHash();
    CCryptHash(const CCryptHash&) = delete;
    CCryptHash& operator=(const CCryptHash&) = delete;

    // CryptCreateHash on the provider (which the caller keeps open); false on failure.
    bool Create(HCRYPTPROV provider, ALG_ID algorithm);
    bool Add(const void* data, DWORD length);
    // CryptGetHashParam(HP_HASHVAL); false on failure, with the thread's last error set.
    bool GetValue(std::vector<BYTE>& value);

private:
    HCRYPTHASH m_hHash = 0;
};

enum class DigestAlgorithm { Sha1, Sha256 };

// What a file must hash to; with no value it is not checked.
struct FileDigest {
    DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
    std::vector<BYTE> value;

    bool IsSet() const { return !value.empty(); }
};

// Two hexadecimal digits per byte, in lower or upper case.
CString HexText(const BYTE* bytes, size_t count, bool upperCase = false);

// The digest of the bytes, or of a file's whole content read from its start through the
// handle, each through a provider of its own; false when reading or CryptoAPI fails.
bool ComputeDigest(DigestAlgorithm algorithm, const void* data, size_t length, std::vector<BYTE>& value);
bool ComputeFileDigest(DigestAlgorithm algorithm, HANDLE file, std::vector<BYTE>& value);

// Lowercase hexadecimal SHA-256 of the bytes, or of a file's content, as above.
bool ComputeSha256Hex(const void* data, size_t length, CString& hex);
bool ComputeFileSha256Hex(HANDLE file, CString& hex);
