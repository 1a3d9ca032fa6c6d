#include "workflow/ManifestHash.h"

#include "framework/String.h"
#include "services/XmlDocument.h"

#include <cwchar>

namespace {

const wchar_t kAssemblyNamespace[] = L"urn:schemas-microsoft-com:asm.v2";
const wchar_t kSignatureNamespace[] = L"http://www.w3.org/2000/09/xmldsig#";
const wchar_t kIdentityTransform[] = L"urn:schemas-microsoft-com:HashTransforms.Identity";

struct DigestMethod {
    LPCWSTR uri;
    DigestAlgorithm algorithm;
    size_t length;
};
// ClickOnce writes SHA-256 under the xmldsig namespace's name; XML Encryption names it too.
const DigestMethod kDigestMethods[] = {
    {L"http://www.w3.org/2000/09/xmldsig#sha1", DigestAlgorithm::Sha1, 20},
    {L"http://www.w3.org/2000/09/xmldsig#sha256", DigestAlgorithm::Sha256, 32},
    {L"http://www.w3.org/2001/04/xmlenc#sha256", DigestAlgorithm::Sha256, 32},
};

int Base64Digit(wchar_t ch)
{
    if (ch >= L'A' && ch <= L'Z') return ch - L'A';
    if (ch >= L'a' && ch <= L'z') return ch - L'a' + 26;
    if (ch >= L'0' && ch <= L'9') return ch - L'0' + 52;
    if (ch == L'+') return 62;
    if (ch == L'/') return 63;
    return -1;
}

// Base64 as XML Schema's base64Binary has it: white space anywhere, "=" only as the padding
// of the last group. False for anything else.
bool DecodeBase64(const CString& text, std::vector<BYTE>& bytes)
{
    CString digits;
    for (int i = 0; i < text.GetLength(); ++i)
        if (!std::wcschr(L" \t\r\n", text[i])) digits += text[i];
    if (digits.IsEmpty() || digits.GetLength() % 4 != 0) return false;
    int padding = 0;
    while (padding < 2 && digits[digits.GetLength() - 1 - padding] == L'=') ++padding;

    bytes.clear();
    unsigned buffer = 0;
    int bits = 0;
    for (int i = 0; i < digits.GetLength() - padding; ++i) {
        const int value = Base64Digit(digits[i]);
        if (value < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<BYTE>(buffer >> bits));
        }
    }
    // The padded group's spare bits must be zero, as every encoder leaves them.
    return (buffer & ((1u << bits) - 1)) == 0;
}

// The first child element of that name; null when there is none.
IXMLDOMElement* FirstChild(CXmlElementList& list, IXMLDOMElement* parent, LPCWSTR namespaceUri, LPCWSTR name)
{
    GetChildElements(parent, namespaceUri, name, list.Elements());
    return list.GetSize() > 0 ? list[0] : nullptr;
}

// No transform, or the identity alone: the digest is of the file as it is.
bool HashesTheFileAsItIs(IXMLDOMElement* hash)
{
    CXmlElementList transformLists;
    GetChildElements(hash, kSignatureNamespace, L"Transforms", transformLists.Elements());
    for (INT_PTR i = 0; i < transformLists.GetSize(); ++i) {
        CXmlElementList transforms;
        GetChildElements(transformLists[i], kSignatureNamespace, L"Transform", transforms.Elements());
        for (INT_PTR j = 0; j < transforms.GetSize(); ++j) {
            CString algorithm;
            if (!FindAttributeText(transforms[j], L"Algorithm", algorithm) || algorithm != kIdentityTransform)
                return false;
        }
    }
    return true;
}

}  // namespace

FileDigest ReadManifestHash(IXMLDOMElement* element)
{
    FileDigest digest;
    CXmlElementList hashes, methods, values;
    IXMLDOMElement* hash = FirstChild(hashes, element, kAssemblyNamespace, L"hash");
    if (!hash || !HashesTheFileAsItIs(hash)) return digest;

    IXMLDOMElement* method = FirstChild(methods, hash, kSignatureNamespace, L"DigestMethod");
    IXMLDOMElement* value = FirstChild(values, hash, kSignatureNamespace, L"DigestValue");
    CString methodUri;
    if (!method || !value || !FindAttributeText(method, L"Algorithm", methodUri)) return digest;
    for (const DigestMethod& known : kDigestMethods) {
        if (methodUri != known.uri) continue;
        std::vector<BYTE> bytes;
        if (DecodeBase64(GetElementText(value), bytes) && bytes.size() == known.length) {
            digest.algorithm = known.algorithm;
            digest.value = bytes;
        }
        break;
    }
    return digest;
}
