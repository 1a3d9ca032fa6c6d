// The one CryptoAPI hash wrapper: the events tracker's SHA-1 macs and the SHA-256 checks of
// what the installer downloads. Each caller turns a failed step into its own message.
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

// Two hexadecimal digits per byte, in lower or upper case.
CString HexText(const BYTE* bytes, size_t count, bool upperCase = false);

// Lowercase hexadecimal SHA-256 of the bytes, through a provider of its own; false when
// CryptoAPI fails.
bool ComputeSha256Hex(const void* data, size_t length, CString& hex);
// The same of a file's whole content, read from its start through the handle; false when
// reading or CryptoAPI fails.
bool ComputeFileSha256Hex(HANDLE file, CString& hex);
