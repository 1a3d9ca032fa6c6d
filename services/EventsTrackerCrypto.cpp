// The tracker's cryptography: its CryptoAPI context, transaction ids and macs.
#include "services/EventsTracker.h"

#include "services/CryptHash.h"
#include "services/InstallerException.h"

#include <cstdlib>
#include <vector>

namespace {

// The bytes of an ASCII text, as the C library converts it in the default locale.
std::vector<char> ToNarrow(const CString& text)
{
    std::vector<char> bytes(static_cast<size_t>(text.GetLength()) * MB_CUR_MAX + 1);
    const size_t length = std::wcstombs(bytes.data(), text, bytes.size());
    bytes.resize(length == static_cast<size_t>(-1) ? 0 : length);
    return bytes;
}

}  // namespace

void CEventsTracker::AcquireCryptContext()
{
    static const wchar_t kContainer[] = L"Kelvara Events Tracker";
    if (::CryptAcquireContextW(&m_hProvider, kContainer, nullptr, PROV_RSA_FULL, CRYPT_SILENT)) return;
    // The first run for this user creates the container; later runs open it.
    if (::CryptAcquireContextW(&m_hProvider, kContainer, nullptr, PROV_RSA_FULL, CRYPT_SILENT | CRYPT_NEWKEYSET))
        return;
    m_hProvider = 0;
    CString message;
    message.Format(L"Can not acquire cryptographic context. Error code is %08X.", ::GetLastError());
    ThrowEventsTrackerException(message);
}

void CEventsTracker::GenerateTxnId(CString& txnId)
{
    BYTE random[10];
    if (!::CryptGenRandom(m_hProvider, sizeof(random), random))
        ThrowEventsTrackerException(L"Can not generate random bytes.");
    txnId += HexText(random, sizeof(random), true);
}

void CEventsTracker::ComputeMac(CString txnId, CString& mac)
{
    std::vector<char> message = ToNarrow(txnId);
    const std::vector<char> key = ToNarrow(m_strKey);
    message.insert(message.end(), key.begin(), key.end());

    CCryptHash hash;
    if (!hash.Create(m_hProvider, CALG_SHA1)) ThrowEventsTrackerException(L"Can not create hash.");
    if (!hash.Add(message.data(), static_cast<DWORD>(message.size())))
        ThrowEventsTrackerException(L"Can not add data to hash.");
    std::vector<BYTE> value;
    if (!hash.GetValue(value)) {
        CString text;
        text.Format(L"Can not get hash value. Error code is %08X.", ::GetLastError());
        ThrowEventsTrackerException(text);
    }
    mac += HexText(value.data(), value.size());
}
