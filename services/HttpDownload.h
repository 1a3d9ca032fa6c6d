// Every file the installer fetches comes through here. FetchOnce is the one HTTP GET: the
// root certificate takes a single attempt; the other downloads retry on the download schedule
// and, after a run of failed attempts, ask the user in a Retry/Cancel box. Network failures
// never throw out of the retrying routines: they return false once the user gives up, or at
// once when the run has been cancelled.
#pragma once

#include "framework/Array.h"
#include "framework/File.h"
#include "framework/Internet.h"
#include "services/OwnerWindow.h"
#include "services/Redirects.h"

#include <cstdint>
#include <functional>

class CDownloadBatch;

// Announced length of the body, bytes received so far in this attempt, the caller's value.
using DownloadProgressCallback = void (*)(uint64_t total, uint64_t done, void* param);

// No attempt waits longer than this for a byte: a server that accepts and then stays silent,
// or stops in the middle of a body, fails the attempt and the schedule goes on.
constexpr DWORD kStalledTransferMilliseconds = 60 * 1000;

// Where a response body goes as it arrives.
class IBodySink {
public:
    virtual ~IBodySink() = default;
    // A new attempt's body begins; whatever an earlier attempt left is dropped. announced is
    // the Content-Length, or 0 when the server named none.
    virtual void Begin(uint64_t announced) = 0;
    // The next bytes of the body; false when the body must not be taken (the attempt is then
    // not usable).
    virtual bool Write(const BYTE* data, UINT count) = 0;
};

// Collects the body in a byte array, sized once to the announced length. A body longer than
// maxBytes is refused; with a tooLargeMessage it ends the download at once with that message
// (a CInstallerException, which no retry can mend) instead of failing the attempt.
class CByteArraySink final : public IBodySink {
public:
    explicit CByteArraySink(CByteArray& buffer, uint64_t maxBytes = UINT64_MAX, LPCWSTR tooLargeMessage = nullptr)
        : m_buffer(buffer), m_maxBytes(maxBytes), m_strTooLarge(tooLargeMessage) {}
    void Begin(uint64_t announced) override;
    bool Write(const BYTE* data, UINT count) override;

private:
    bool Refuse();

    CByteArray& m_buffer;
    uint64_t m_maxBytes;
    CString m_strTooLarge;
    uint64_t m_received = 0;
};

// Why a download attempt failed, in words. Some reasons are the user's to read when the
// download is given up, since no retry mends them and "check your connection" would mislead:
// a certificate or channel the system does not trust, a redirect from https to http, a proxy
// that refused the login. Those are marked toldToUser.
struct DownloadFailure {
    CString text;
    bool toldToUser = false;

    void Set(const CString& reason, bool tell = false)
    {
        text = reason;
        toldToUser = tell;
    }
};

// One GET of url on the session into the sink, http or https, following redirects itself (at
// most kMaximumRedirects in a row, never from https to http) and, when the system's proxy
// asks for a login, the run's proxy login (whose prompt the owner window owns; without an
// owner a 407 fails the attempt). True when the whole body arrived; false when the answer is
// not usable: a status other than 2xx, a body shorter than its Content-Length, a body the sink
// refused, a certificate or channel the system does not trust, a refused redirect or login, or
// a run cancelled while the body arrived; failure (when given) then says which. Network
// failures, and kStalledTransferMilliseconds of silence, throw CInternetException. Nothing is
// written to the Internet cache.
bool FetchOnce(CInternetSession& session, LPCWSTR url, IBodySink& sink, DownloadProgressCallback callback,
               void* param, IOwnerWindow* owner = nullptr, DownloadFailure* failure = nullptr,
               DWORD stallMilliseconds = kStalledTransferMilliseconds);

// One download attempt: true when it succeeded; otherwise failure says why. Whatever it
// throws counts as a failed attempt whose reason is the exception's message, except a file
// error (CFileException) and the installer's own verdict (CInstallerException), which pass on
// to the caller: no retry can mend them.
using DownloadAttempt = std::function<bool(DownloadFailure& failure)>;

// Runs attempts on the download schedule until one succeeds: after each failure a pause of
// 5 s, growing by one second per attempt; after the fifth failure of a run the Retry/Cancel
// box of the owner window, and after Retry a run of four more attempts (and the proxy's login
// prompt may come again). False when the user chose Cancel, or at once when the run has been
// cancelled or the batch (if any) abandoned: no attempt, pause or box after that. lastFailure
// keeps the reason of the last failed attempt.
bool RunDownloadAttempts(const DownloadAttempt& attempt, IOwnerWindow& owner, DownloadFailure& lastFailure,
                         CDownloadBatch* batch = nullptr);

// Fetches url into buffer. True with the whole body; false when the user chose Cancel in the
// Retry/Cancel box (owned by owner) or the run was cancelled, and lastFailure (when given) has
// the last attempt's reason. A body longer than maxBytes throws CInstallerException with
// tooLargeMessage.
bool DownloadToBuffer(CInternetSession& session, LPCWSTR url, CByteArray& buffer,
                      DownloadProgressCallback callback, void* param, IOwnerWindow& owner,
                      uint64_t maxBytes = UINT64_MAX, LPCWSTR tooLargeMessage = nullptr,
                      DownloadFailure* lastFailure = nullptr);

// Downloads url and writes it to path (created or truncated) in one piece. False as above,
// leaving path untouched; nothing is written once the run has been cancelled. A file that
// cannot be written throws CFileException.
bool DownloadToFile(CInternetSession& session, LPCWSTR url, LPCWSTR path, DownloadProgressCallback callback,
                    void* param, IOwnerWindow& owner);

// Length of a file in bytes; throws CFileException when it cannot be opened.
uint64_t GetFileLength(LPCWSTR path);
