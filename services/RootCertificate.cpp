#include "services/RootCertificate.h"

#include "BuiltInAddresses.h"
#include "framework/Array.h"
#include "framework/Exception.h"
#include "framework/Internet.h"
#include "framework/String.h"
#include "framework/SystemDlls.h"
#include "services/CryptHash.h"
#include "services/CurrentFailure.h"
#include "services/HttpDownload.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"
#include "services/RunCancellation.h"
#include "services/StringIds.h"
#include "services/ServerAddresses.h"

#include <wincrypt.h>

#include <cstdint>

namespace {

// A root certificate is a few kilobytes; a body this large cannot match the pin anyway.
constexpr uint64_t kMaximumCertificateSize = 1024 * 1024;

// Frees a certificate context on every path.
class CCertificateContext {
public:
    explicit CCertificateContext(PCCERT_CONTEXT context = nullptr) : m_pContext(context) {}
    ~CCertificateContext() { Free(); }
    CCertificateContext(const CCertificateContext&) = delete;
    CCertificateContext& operator=(const CCertificateContext&) = delete;

    PCCERT_CONTEXT Get() const { return m_pContext; }
    explicit operator bool() const { return m_pContext != nullptr; }

private:
    void Free()
    {
        if (m_pContext) LateBound::CertFreeCertificateContext(m_pContext);
        m_pContext = nullptr;
    }

    PCCERT_CONTEXT m_pContext;
};

// Closes a certificate store on every path.
class CCertificateStore {
public:
    explicit CCertificateStore(HCERTSTORE store) : m_hStore(store) {}
    ~CCertificateStore()
    {
        if (m_hStore) LateBound::CertCloseStore(m_hStore, 0);
    }
    CCertificateStore(const CCertificateStore&) = delete;
    CCertificateStore& operator=(const CCertificateStore&) = delete;

    operator HCERTSTORE() const { return m_hStore; }   // NOLINT: passes where a store is expected

private:
    HCERTSTORE m_hStore;
};

// One attempt, no retry: the certificate is for the user's security, not for the installation.
bool DownloadCertificate(IOwnerWindow& owner, CByteArray& bytes)
{
    CString agent;
    agent.Format(IDS_INSTALLER_AGENT_FORMAT, kCompanyName, kProductName);
    const CString url = CString(kDownloadServerUrl) + L"/software/prerequisites/kelvaraca-x509.cer";

    CInternetSession session(agent, 1, PRE_CONFIG_INTERNET_ACCESS, nullptr, nullptr, 0);
    CByteArraySink sink(bytes, kMaximumCertificateSize);
    const bool fetched = FetchOnce(session, url, sink, nullptr, nullptr, &owner);
    session.Close();
    return fetched;
}

// Only the certificate the installer was built for may become a trusted root: an error page,
// a substituted certificate or a tampered one ends here.
bool IsPinnedCertificate(const CByteArray& bytes)
{
    CString hash;
    if (!ComputeSha256Hex(bytes.GetData(), static_cast<size_t>(bytes.GetSize()), hash))
        ThrowInstallerException(L"Can not compute the downloaded certificate's hash.");
    return hash == FETCHWRIGHT_ROOT_CERT_SHA256;
}

// Trusted already when the store holds this very certificate, found by its SHA-1 thumbprint. A
// serial number proves nothing: small ones such as 01 are common among private authorities,
// and anyone's certificate may carry the maker's.
bool StoreHasCertificate(HCERTSTORE store, PCCERT_CONTEXT certificate)
{
    BYTE thumbprint[20];
    CRYPT_HASH_BLOB wanted = {sizeof(thumbprint), thumbprint};
    if (!LateBound::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, thumbprint, &wanted.cbData))
        ThrowInstallerException(L"Can not compute the downloaded certificate's thumbprint.");
    const CCertificateContext found(LateBound::CertFindCertificateInStore(
        store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &wanted, nullptr));
    return static_cast<bool>(found);
}

void ShowInstallationNotice(IOwnerWindow& owner)
{
    CString text;
    text.Format(L"%s will now install %s certificate to this computer. It is required for your security, and it will "
                L"allow your computer to check %s products digital signatures and verify if they are original and "
                L"secure. Windows will now ask you if you agree to install %s certificate to this computer, please "
                L"click Yes.",
                kProductName, kCompanyName, kCompanyName, kCompanyName);
    CString caption;
    caption.Format(IDS_WINDOW_TITLE_FORMAT, kCompanyName, kProductName);
    owner.ShowMessageBox(text, caption, MB_OK);
}

bool InstallDownloadedCertificate(IOwnerWindow& owner, const CByteArray& bytes)
{
    const DWORD length = static_cast<DWORD>(bytes.GetSize());
    // Flags 0: the context keeps its own copy of the bytes.
    CCertificateContext downloaded(static_cast<PCCERT_CONTEXT>(
        LateBound::CertCreateContext(CERT_STORE_CERTIFICATE_CONTEXT, X509_ASN_ENCODING, bytes.GetData(), length, 0, nullptr)));
    if (!downloaded) ThrowInstallerException(L"Can not create downloaded certificate context.");

    CCertificateStore store(LateBound::CertOpenSystemStoreW(0, L"ROOT"));
    if (!store) ThrowInstallerException(L"Can not open root certificates store.");
    if (StoreHasCertificate(store, downloaded.Get())) return true;

    // After Cancel the run may neither ask the user anything nor change the computer.
    if (IsRunCancelled()) return false;
    ShowInstallationNotice(owner);
    if (IsRunCancelled()) return false;
    if (!LateBound::CertAddEncodedCertificateToSystemStoreW(L"ROOT", bytes.GetData(), length))
        ThrowInstallerException(L"Can not add certificate to root certificates store.");
    return true;
}

}  // namespace

bool InstallRootCertificate(IOwnerWindow& owner)
{
    if (IsRunCancelled()) return false;
    try {
        CByteArray bytes;
        if (!DownloadCertificate(owner, bytes) || !IsPinnedCertificate(bytes)) return false;
        return InstallDownloadedCertificate(owner, bytes);
    } catch (...) {
        TakeCurrentFailure();   // the workflow learns only the false result
        return false;
    }
}
