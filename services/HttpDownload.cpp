#include "services/HttpDownload.h"

#include "framework/String.h"
#include "platform/Platform.h"
#include "services/CurrentFailure.h"
#include "services/DownloadBatch.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"
#include "services/ProxyLogin.h"
#include "services/RunCancellation.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kAttemptsPerRun = 5;
bool IsStopped(const CDownloadBatch* batch) { return IsRunCancelled() || (batch && batch->IsAbandoned()); }

// An attempt with whatever it throws turned into a failure and its reason; file errors go on.
bool TryAttempt(const DownloadAttempt& attempt, DownloadFailure& failure)
{
    try {
        return attempt(failure);
    } catch (CException* e) {
        if (dynamic_cast<CFileException*>(e) || dynamic_cast<CInstallerException*>(e)) throw;
        failure.Set(CExceptionPtr(e)->GetReportedMessage());
        return false;
    } catch (...) {
        failure.Set(TakeCurrentFailure()->GetReportedMessage());
        return false;
    }
}

bool UserChoosesRetry(IOwnerWindow& owner)
{
    CString text;
    text.Format(L"Can not download files required to install %s %s! Please check your Internet connection, as "
                L"well as make you sure that your firewall, antivirus or other security software doesn't block "
                L"%s %s Installer from accessing Internet, and try again.",
                kCompanyName, kProductName, kCompanyName, kProductName);
    CString caption;
    caption.Format(L"%s %s Installer", kCompanyName, kProductName);
    return owner.ShowMessageBox(text, caption, MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY;
}

// Asks the user, one box at a time across a batch; a batch abandoned meanwhile asks nothing.
bool AskToRetry(IOwnerWindow& owner, CDownloadBatch* batch)
{
    if (!batch) return UserChoosesRetry(owner);
    std::lock_guard<std::mutex> turn(batch->BoxTurn());
    if (IsStopped(batch)) return false;
    return UserChoosesRetry(owner);
}

}  // namespace

bool CByteArraySink::Refuse()
{
    if (!m_strTooLarge.IsEmpty()) ThrowInstallerException(m_strTooLarge);
    return false;
}

void CByteArraySink::Begin(uint64_t announced)
{
    m_received = 0;
    m_buffer.SetSize(0);
    if (announced <= m_maxBytes)
        m_buffer.SetSize(static_cast<INT_PTR>(announced));
    else
        Refuse();
}

bool CByteArraySink::Write(const BYTE* data, UINT count)
{
    const uint64_t offset = m_received;
    m_received += count;
    if (m_received > m_maxBytes) return Refuse();
    if (static_cast<uint64_t>(m_buffer.GetSize()) < m_received) m_buffer.SetSize(static_cast<INT_PTR>(m_received));
    std::memcpy(m_buffer.GetData() + offset, data, count);
    return true;
}

bool RunDownloadAttempts(const DownloadAttempt& attempt, IOwnerWindow& owner, DownloadFailure& lastFailure,
                         CDownloadBatch* batch, const DownloadReach& reach)
{
    const HANDLE abandoned = batch ? batch->AbandonedEvent() : nullptr;
    int counter = kAttemptsPerRun;
    uint64_t furthest = reach ? reach() : 0;
    // A cancelled run starts no attempt, waits no pause and asks nothing.
    while (!IsStopped(batch)) {
        DownloadFailure failure;
        if (TryAttempt(attempt, failure)) return !IsStopped(batch);
        lastFailure = failure;
        if (IsStopped(batch)) break;

        // Further than ever: the next attempt continues at once, and this one is not counted.
        // Once nothing is held (the body was found wrong, or never began), the count starts
        // again from nothing.
        const uint64_t reached = reach ? reach() : 0;
        if (reached > furthest) {
            furthest = reached;
            continue;
        }
        if (reached == 0) furthest = 0;

        // The pauses grow: 5 s after the first failure of a run, 9 s after the last.
        if (Platform().SleepUnlessSignalled(static_cast<DWORD>(10 - counter) * 1000, RunCancelledEvent(), abandoned))
            break;
        if (counter <= 1) {
            if (IsStopped(batch)) break;
            if (AskToRetry(owner, batch)) {
                counter = kAttemptsPerRun;
                RunProxyLogin().AskAgain();
            }
        }
        // Right after a Retry too, so every later run has one attempt less than the first.
        if (--counter <= 0) break;
    }
    return false;
}

void SetDigestMismatch(DownloadFailure& failure, LPCWSTR url)
{
    CString text;
    text.Format(L"What arrived from %s does not match the hash that its manifest gives.", url);
    failure.Set(text, true);
}

bool DownloadToBuffer(CInternetSession& session, LPCWSTR url, CByteArray& buffer,
                      DownloadProgressCallback callback, void* param, IOwnerWindow& owner, uint64_t maxBytes,
                      LPCWSTR tooLargeMessage, DownloadFailure* lastFailure, const FileDigest* expected)
{
    CByteArraySink sink(buffer, maxBytes, tooLargeMessage);
    DownloadFailure last;
    const bool downloaded = RunDownloadAttempts(
        [&](DownloadFailure& failure) {
            if (!FetchOnce(session, url, sink, callback, param, &owner, &failure)) return false;
            if (!expected || !expected->IsSet()) return true;
            std::vector<BYTE> digest;
            if (!ComputeDigest(expected->algorithm, buffer.GetData(), static_cast<size_t>(buffer.GetSize()), digest))
                ThrowInstallerException(L"Can not compute the hash of a downloaded file.");
            if (digest == expected->value) return true;
            SetDigestMismatch(failure, url);
            return false;
        },
        owner, last);
    if (lastFailure) *lastFailure = last;
    return downloaded;
}
