// The root certificate against the local server (through this prefix's proxy settings) and
// the current user's real "ROOT" store; whatever a test adds to the store is removed again.
#include "services/RootCertificate.h"

#include "framework/File.h"
#include "services/RunCancellation.h"
#include "support/FakePlatform.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingUi.h"
#include "support/ScopedInternetProxy.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using Response = LoopbackHttpServer::Response;

// The host and path the installer must request; the fixture's proxy sends that request to the
// loopback server.
const char kHost[] = "download.kelvara.example";
const char kPath[] = "/software/prerequisites/kelvaraca-x509.cer";
const wchar_t kNoticeText[] =
    L"Lantern Rise will now install Kelvara certificate to this computer. It is required for your security, and it "
    L"will allow your computer to check Kelvara products digital signatures and verify if they are original and "
    L"secure. Windows will now ask you if you agree to install Kelvara certificate to this computer, please click "
    L"Yes.";

// The demo certificate that the installer is pinned to, read from the source tree (through
// Wine's Z: drive when the tree is a Unix path).
Bytes DemoCertificate()
{
    // Each narrow character is widened one at a time, and a path that starts with '/' gets a "Z:"
    // prefix so Windows file calls can open it.
    std::wstring path;
    for (const char* c = FETCHWRIGHT_SOURCE_DIR; *c; ++c) path += static_cast<wchar_t>(*c);
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    path += L"/tests/e2e/docroot/download.kelvara.example/software/prerequisites/kelvaraca-x509.cer";
    CFile file(path.c_str(), CFile::modeRead);
    // The file's whole length is read in one call into a buffer of exactly that size.
    Bytes bytes(static_cast<size_t>(file.GetLength()));
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes;
}

struct CertificateDeleter {
    void operator()(PCCERT_CONTEXT context) const { ::CertFreeCertificateContext(context); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

CertificatePtr Parse(const Bytes& der)
{
    // The context is null when the bytes do not parse as a certificate, so the result tests as
    // false and a caller can check it before use.
    return CertificatePtr(
        ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// CryptoAPI encoders answer with the size first, then with the bytes.
template <class Encode>
Bytes Encoded(Encode encode)
{
    DWORD size = 0;
    // The first call passes nullptr to learn the size and the second fills the buffer. The buffer
    // is shrunk to the second reported size, and either failure gives an empty result.
    if (!encode(nullptr, &size)) return {};
    Bytes bytes(size);
    if (!encode(bytes.data(), &size)) return {};
    bytes.resize(size);
    return bytes;
}

// A throwaway self-signed certificate with the given serial number (little-endian, as
// CryptoAPI keeps it), signed with an ephemeral key that is never stored.
Bytes MakeCertificate(LPCWSTR subject, Bytes serial)
{
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT gives a provider with no key container, so the generated key is never
    // saved. The shared_ptr below holds null and serves only to run its deleter on every return
    // path.
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return {};
    std::shared_ptr<void> releaseProvider(nullptr, [provider](void*) { ::CryptReleaseContext(provider, 0); });
    HCRYPTKEY key = 0;
    // The upper 16 bits of the flags give the key length, so this asks for a 1024-bit signing key.
    if (!::CryptGenKey(provider, AT_SIGNATURE, 1024u << 16, &key)) return {};
    std::shared_ptr<void> destroyKey(nullptr, [key](void*) { ::CryptDestroyKey(key); });

    const Bytes publicKey = Encoded([&](BYTE* out, DWORD* size) {
        return ::CryptExportPublicKeyInfo(provider, AT_SIGNATURE, X509_ASN_ENCODING,
                                          reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(out), size);
    });
    Bytes name = Encoded([&](BYTE* out, DWORD* size) {
        return ::CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, out, size, nullptr);
    });
    if (publicKey.empty() || name.empty()) return {};

    // This is a writable array because pszObjId takes a non-const pointer.
    char signatureOid[] = szOID_RSA_SHA1RSA;
    CERT_INFO info = {};
    info.dwVersion = CERT_V3;
    // The blob points into the by-value serial parameter, which lives until the function returns.
    info.SerialNumber = {static_cast<DWORD>(serial.size()), serial.data()};
    info.SignatureAlgorithm.pszObjId = signatureOid;
    // The issuer is the same encoded name as the subject, which makes the certificate self-signed.
    info.Issuer = info.Subject = {static_cast<DWORD>(name.size()), name.data()};
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    ::SystemTimeToFileTime(&now, &info.NotBefore);
    // Adding one to the year makes the certificate valid from now until the same moment a year
    // later.
    ++now.wYear;
    ::SystemTimeToFileTime(&now, &info.NotAfter);
    // The copied structure still points into the publicKey buffer, which must stay alive until the
    // signing call below has run.
    info.SubjectPublicKeyInfo = *reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(publicKey.data());

    return Encoded([&](BYTE* out, DWORD* size) {
        return ::CryptSignAndEncodeCertificate(provider, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                               &info, &info.SignatureAlgorithm, nullptr, out, size);
    });
}

// The current user's trusted roots, as the installer sees them.
class RootStore {
public:
    // The handle is null if the store cannot be opened; Find then reports nothing, so Contains is
    // false.
    RootStore() : m_hStore(::CertOpenSystemStoreW(0, L"ROOT")) {}
    ~RootStore()
    {
        if (m_hStore) ::CertCloseStore(m_hStore, 0);
    }
    RootStore(const RootStore&) = delete;
    RootStore& operator=(const RootStore&) = delete;

    bool Contains(const Bytes& der) const { return Find(der) != nullptr; }
    size_t Count() const
    {
        size_t count = 0;
        // Each enumeration call frees the context passed in and returns the next one, so the loop
        // ends at null without holding any context.
        for (PCCERT_CONTEXT c = nullptr; (c = ::CertEnumCertificatesInStore(m_hStore, c)) != nullptr;) ++count;
        return count;
    }

private:
    CertificatePtr Find(const Bytes& der) const
    {
        // If the bytes do not parse or the store is closed, the search is skipped and Contains
        // gives false.
        const CertificatePtr wanted = Parse(der);
        if (!m_hStore || !wanted) return nullptr;
        // The match found in the store is owned by the returned pointer and freed when that
        // pointer goes out of scope.
        return CertificatePtr(
            ::CertFindCertificateInStore(m_hStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.get(), nullptr));
    }

    HCERTSTORE m_hStore;
};

// Removes the user's entry by its thumbprint. Wine keeps a certificate deleted through the
// store functions visible to this process until it ends; its registry entry goes at once.
void RemoveFromUserRoots(const Bytes& der)
{
    // The store keeps each entry under a registry key named by its SHA-1 thumbprint, 20 bytes
    // long.
    const CertificatePtr certificate = Parse(der);
    BYTE thumbprint[20];
    DWORD size = sizeof(thumbprint);
    if (!certificate ||
        !::CertGetCertificateContextProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, thumbprint, &size))
        return;
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    for (DWORD i = 0; i < size; ++i) {
        // Each byte becomes two uppercase hex digits, high half first; for example 0x3A becomes
        // "3A", giving 40 characters in all.
        key += L"0123456789ABCDEF"[thumbprint[i] >> 4];
        key += L"0123456789ABCDEF"[thumbprint[i] & 0xF];
    }
    ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

class RootCertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp skips the test body, so no test runs without the certificate
        // bytes.
        ASSERT_FALSE(demo.empty());
        // Clearing any leftover copy first means the install tests really start with the
        // certificate missing.
        RemoveFromUserRoots(demo);   // left over from an interrupted run
    }
    void TearDown() override
    {
        // The demo and every certificate a test registered are removed, whether or not the test
        // added them.
        RemoveFromUserRoots(demo);
        for (const Bytes& der : addedByTest) RemoveFromUserRoots(der);
    }

    void Serve(const std::string& body, int status = 200)
    {
        Response response;
        response.status = status;
        // A successful answer is labeled as a certificate, while any other status is labeled as an
        // HTML page.
        response.headers = {{"Content-Type", status == 200 ? "application/pkix-cert" : "text/html"}};
        response.body = body;
        server.Respond(kHost, kPath, response);
    }
    static std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    // The member is initialized during construction, before SetUp checks it.
    const Bytes demo = DemoCertificate();
    std::vector<Bytes> addedByTest;
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
    RecordingUi ui;
    LoopbackHttpServer server;
    // Members are built in order, so the server exists before the proxy setting points at its
    // port. They are destroyed in reverse, so the proxy setting is undone before the server stops.
    ScopedInternetProxy proxy{server.Port()};
};

TEST_F(RootCertificateTest, AddsAMissingCertificateAfterOneNoticeAndThenFindsIt)
{
    Serve(AsString(demo));

    // The first call must fetch, show one notice and add the certificate to the current user's
    // ROOT store.
    EXPECT_TRUE(InstallRootCertificate(ui));
    const auto boxes = ui.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(kNoticeText, boxes[0].text);
    EXPECT_EQ(L"Kelvara Lantern Rise Installer", boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), boxes[0].type);
    EXPECT_TRUE(RootStore().Contains(demo));

    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ(kHost, requests[0].host);
    EXPECT_EQ(kPath, requests[0].path);
    // The request's User-Agent must be the same text as the notice caption.
    EXPECT_EQ("Kelvara Lantern Rise Installer", requests[0].Header("User-Agent"));

    // The second call finds the certificate already present, so it succeeds with no new notice.
    EXPECT_TRUE(InstallRootCertificate(ui)) << "already installed";
    EXPECT_EQ(1u, ui.Boxes().size()) << "no second notice";
}

TEST_F(RootCertificateTest, AnythingButThePinnedCertificateIsRefusedWithoutANotice)
{
    // The serial bytes are given little-endian, as CryptoAPI stores them.
    const Bytes stranger = MakeCertificate(L"CN=Stranger Root CA", {0x01, 0x02, 0x03, 0x04});
    ASSERT_FALSE(stranger.empty());
    // The certificate is listed before any attempt runs, so TearDown removes it even if an
    // assertion stops the test.
    addedByTest.push_back(stranger);   // removed in case it ever slips through

    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"another certificate", AsString(stranger), 200},
        {"a 404 page", "<html><body><h1>404 Not Found</h1></body></html>", 404},
        {"an empty body", "", 200},
    };
    // Comparing the store's count before and after shows that none of the three answers added
    // anything.
    const size_t countBefore = RootStore().Count();
    for (const Case& c : cases) {
        const size_t requestsBefore = server.Requests().size();
        Serve(c.body, c.status);
        EXPECT_FALSE(InstallRootCertificate(ui)) << c.what;
        // Exactly one new request per call shows that a refused answer is not retried.
        EXPECT_EQ(requestsBefore + 1, server.Requests().size()) << c.what << ": one attempt only";
    }
    EXPECT_TRUE(ui.Boxes().empty());
    RootStore store;
    EXPECT_EQ(countBefore, store.Count());
    EXPECT_FALSE(store.Contains(stranger));
}

TEST_F(RootCertificateTest, UnreachableServerFailsWithoutANotice)
{
    Serve(AsString(demo));
    const ClosedPort closed;
    // This second proxy setting points at a port where nothing listens, for the rest of the test,
    // so the fetch fails even though the server has the certificate ready.
    ScopedInternetProxy nowhere(closed.Number());

    EXPECT_FALSE(InstallRootCertificate(ui));
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_FALSE(RootStore().Contains(demo));
}

// Small serial numbers such as 01 are common among private authorities: a stranger's
// certificate that carries the maker's does not count as the maker's; the thumbprint decides.
TEST_F(RootCertificateTest, AnotherCertificateWithTheSameSerialNumberDoesNotCountAsInstalled)
{
    const CertificatePtr parsedDemo = Parse(demo);
    ASSERT_TRUE(parsedDemo);
    const CRYPT_INTEGER_BLOB& serial = parsedDemo->pCertInfo->SerialNumber;
    // The twin copies the demo's serial bytes but has a different issuer and key, so only the
    // thumbprint can tell the two apart.
    const Bytes twin = MakeCertificate(L"CN=Other Issuer", Bytes(serial.pbData, serial.pbData + serial.cbData));
    ASSERT_FALSE(twin.empty());
    addedByTest.push_back(twin);
    // The twin is added to the store directly before the installer runs; a check by serial alone
    // would then take the demo as already installed.
    ASSERT_TRUE(::CertAddEncodedCertificateToSystemStoreW(L"ROOT", twin.data(), static_cast<DWORD>(twin.size())));
    Serve(AsString(demo));

    EXPECT_TRUE(InstallRootCertificate(ui));
    EXPECT_EQ(1u, ui.Boxes().size()) << "the notice before the maker's is added";
    EXPECT_TRUE(RootStore().Contains(demo));
    EXPECT_TRUE(RootStore().Contains(twin)) << "the stranger's stays as it was";
}

TEST_F(RootCertificateTest, AfterCancelNothingIsShownOrAdded)
{
    Serve(AsString(demo));
    // The run is cancelled before the call, so the installer must return false before it shows a
    // notice or adds anything.
    CancelRun();

    EXPECT_FALSE(InstallRootCertificate(ui));
    EXPECT_TRUE(ui.Boxes().empty());
    EXPECT_FALSE(RootStore().Contains(demo));
}

}  // namespace
