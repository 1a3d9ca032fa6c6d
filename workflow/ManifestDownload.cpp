#include "workflow/ManifestDownload.h"

#include "services/HttpDownload.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

// The download's failure message; a reason the user must read (an untrusted certificate, a
// refused redirect or proxy login) follows it.
[[noreturn]] void ThrowDownloadFailure(LPCWSTR format, const DownloadFailure& lastFailure)
{
    CString message;
    message.Format(format, kCompanyName, kProductName);
    if (lastFailure.toldToUser) message += L" " + lastFailure.text;
    ThrowInstallerException(message);
}

}  // namespace

// ClickOnce manifests have no document type definition; one that arrives with one is refused
// before the XML parser sees it, whatever the parser would make of its entities.
bool HasDocumentType(const CByteArray& bytes)
{
    static const char kMarker[] = "<!DOCTYPE";
    std::vector<BYTE> narrow, littleEndian, bigEndian;
    for (const char* c = kMarker; *c; ++c) {
        const auto ch = static_cast<BYTE>(*c);
        narrow.push_back(ch);
        littleEndian.insert(littleEndian.end(), {ch, 0});
        bigEndian.insert(bigEndian.end(), {0, ch});
    }
    const BYTE* begin = bytes.GetData();
    const BYTE* end = begin + bytes.GetSize();
    for (const std::vector<BYTE>* pattern : {&narrow, &littleEndian, &bigEndian})
        if (std::search(begin, end, pattern->begin(), pattern->end()) != end) return true;
    return false;
}

void DownloadManifest(IInstallerUi& ui, CInternetSession& session, LPCWSTR url, CByteArray& manifest,
                      LPCWSTR downloadFailureFormat, LPCWSTR parseFailureFormat, LPCWSTR manifestName,
                      const FileDigest* expected)
{
    CString tooLarge;
    tooLarge.Format(L"Can not install %s %s, because its %s is too large. Contact support.", kCompanyName,
                    kProductName, manifestName);
    DownloadFailure lastFailure;
    if (!DownloadToBuffer(session, url, manifest, nullptr, nullptr, ui, kMaximumManifestBytes, tooLarge, &lastFailure,
                          expected))
        ThrowDownloadFailure(downloadFailureFormat, lastFailure);
    if (HasDocumentType(manifest)) {
        CString message;
        message.Format(parseFailureFormat, L"A document type definition is not allowed in a manifest.");
        ThrowInstallerException(message);
    }
}

