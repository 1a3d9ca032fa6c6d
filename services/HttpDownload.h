// Every file the installer fetches comes through here. FetchOnce is the one HTTP GET: the
// root certificate takes a single attempt; the other downloads retry on the download schedule
// and, after a run of failed attempts, ask the user in a Retry/Cancel box. Network failures
// never throw out of the retrying routines: they return false once the user gives up, or at
// once when the run has been cancelled. A sink that keeps what arrived between attempts (a
// file) has a cut transfer continued where it stopped (see BodyResume.h).
#pragma once

#include "framework/Array.h"
#include "framework/File.h"
#include "framework/Internet.h"
#include "services/BodyResume.h"
#include "services/CryptHash.h"
#include "services/OwnerWindow.h"
#include "services/Redirects.h"

#include <cstdint>
#include <functional>

class CDownloadBatch;

// The whole body's length, the bytes of it received so far (those held from earlier attempts
// included), the caller's value.
using DownloadProgressCallback = void (*)(uint64_t total, uint64_t done, void* param);

// No attempt waits longer than this for a byte: a server that accepts and then stays silent,
// or stops in the middle of a body, fails the attempt and the schedule goes on.
constexpr DWORD kStalledTransferMilliseconds = 60 * 1000;

// Where a response body goes as it arrives.
class IBodySink {
public:
    virtual ~IBodySink() = default;
    // A body begins at its first byte; whatever was held of it is dropped. announced is the
    // Content-Length, or 0 when the server named none.
    virtual void Begin(uint64_t announced) = 0;
    // The next bytes of the body, after those held; false when the body must not be taken (the
    // attempt is then not usable).
    virtual bool Write(const BYTE* data, UINT count) = 0;
    // The bytes of the body held from earlier attempts, which an answer with the rest may
    // continue; 0 for a sink that keeps nothing from one attempt to the next.
    virtual uint64_t Held() const { return 0; }

    // How the server named the body whose bytes are held; FetchOnce keeps it.
    BodyIdentity& HeldBody() { return m_heldBody; }

private:
    BodyIdentity m_heldBody;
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
// that refused the login, a file that does not match its manifest's hash. Those are marked
// toldToUser.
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
// owner a 407 fails the attempt). When the sink holds part of the body, only the rest is asked
// for (JudgeAnswer decides what the answer means for the held part). True when the whole body
// has arrived; false when the answer is not usable: a status other than 2xx, a body that ends
// before its length, a body the sink refused, a certificate or channel the system does not
// trust, a refused redirect or login, or a run cancelled while the body arrived; failure (when
// given) then says which. Network failures, and kStalledTransferMilliseconds of silence, throw
// CInternetException. Nothing is written to the Internet cache.
bool FetchOnce(CInternetSession& session, LPCWSTR url, IBodySink& sink, DownloadProgressCallback callback,
               void* param, IOwnerWindow* owner = nullptr, DownloadFailure* failure = nullptr,
               DWORD stallMilliseconds = kStalledTransferMilliseconds);

// One download attempt: true when it succeeded; otherwise failure says why. Whatever it
// throws counts as a failed attempt whose reason is the exception's message, except a file
// error (CFileException) and the installer's own verdict (CInstallerException), which pass on
// to the caller: no retry can mend them.
using DownloadAttempt = std::function<bool(DownloadFailure& failure)>;

// How far a download has got: the bytes of the body held after an attempt (IBodySink::Held).
using DownloadReach = std::function<uint64_t()>;

// Runs attempts on the download schedule until one succeeds: after each failure a pause of
// 5 s, growing by one second per attempt; after the fifth failure of a run the Retry/Cancel
// box of the owner window, and after Retry a run of four more attempts (and the proxy's login
// prompt may come again). An attempt that leaves the body further than any attempt before it
// (since nothing was held) is followed by the next one at once and does not count: a link
// that drops now and then costs no pauses while the file grows. False when the user chose
// Cancel, or at once when the run has been cancelled or the batch (if any) abandoned: no
// attempt, pause or box after that. lastFailure keeps the reason of the last failed attempt.
bool RunDownloadAttempts(const DownloadAttempt& attempt, IOwnerWindow& owner, DownloadFailure& lastFailure,
                         CDownloadBatch* batch = nullptr, const DownloadReach& reach = nullptr);

// Fetches url whole into buffer (nothing is continued: the next attempt asks for all of it).
// True with the whole body; false when the user chose Cancel in the Retry/Cancel box (owned
// by owner) or the run was cancelled, and lastFailure (when given) has the last attempt's
// reason. A body longer than maxBytes throws CInstallerException with tooLargeMessage. With an
// expected digest, a body that does not match it is a failed attempt.
bool DownloadToBuffer(CInternetSession& session, LPCWSTR url, CByteArray& buffer,
                      DownloadProgressCallback callback, void* param, IOwnerWindow& owner,
                      uint64_t maxBytes = UINT64_MAX, LPCWSTR tooLargeMessage = nullptr,
                      DownloadFailure* lastFailure = nullptr, const FileDigest* expected = nullptr);

// The reason of an attempt whose body does not match the digest its manifest gives.
void SetDigestMismatch(DownloadFailure& failure, LPCWSTR url);
