#include "services/ParallelDownloads.h"

#include "framework/SystemDlls.h"
#include "services/CurrentFailure.h"
#include "services/DownloadBatch.h"
#include "services/FolderFileSink.h"
#include "services/HttpDownload.h"
#include "services/RunCancellation.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the download threads share.
class CBatchRun {
public:
    CBatchRun(CInternetSession& session, CPrivateFolder& folder, const CArray<FileToDownload>& files,
              IOwnerWindow& owner, BatchProgressCallback progress, void* param)
        : m_session(session), m_folder(folder), m_files(files), m_owner(owner), m_progress(progress), m_param(param),
          m_received(static_cast<size_t>(files.GetSize()), 0)
    {
    }

    // One download thread: takes the next file in list order until none is left or the batch stops.
    void Work()
    {
        for (;;) {
            const INT_PTR index = m_next.fetch_add(1);
            if (index >= m_files.GetSize() || m_batch.IsAbandoned() || IsRunCancelled()) return;
            try {
                Download(index);
            } catch (...) {
                KeepFailure(TakeCurrentFailure());
                m_batch.Abandon();
            }
        }
    }

    BatchOutcome Outcome() const
    {
        BatchOutcome outcome;
        outcome.givenUp = m_givenUp;
        outcome.givenUpFailure = m_givenUpFailure;
        outcome.complete = m_arrived.load() == m_files.GetSize();
        return outcome;
    }
    // The first file error of any thread, or null.
    CExceptionPtr TakeFailure()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_failure);
    }

private:
    struct FileProgress {
        CBatchRun* run;
        INT_PTR index;
    };

    static void OnFileProgress(uint64_t, uint64_t done, void* param)
    {
        auto* file = static_cast<FileProgress*>(param);
        file->run->SetReceived(file->index, done);
    }

    // The file's own count moves forward only (a body that starts over counts once it has
    // passed where the file had got); the batch's total follows it.
    void SetReceived(INT_PTR index, uint64_t done)
    {
        uint64_t& mine = m_received[static_cast<size_t>(index)];   // only this file's thread writes it
        if (done <= mine) return;
        const uint64_t total = m_total.fetch_add(done - mine) + (done - mine);
        mine = done;
        if (m_progress) m_progress(total, m_param);
    }

    // One attempt at a file: the rest of what is held, or all of it; a complete file that does
    // not match its digest is removed, and the next attempt fetches it whole.
    bool Attempt(const FileToDownload& file, CFolderFileSink& sink, FileProgress& progress, DownloadFailure& failure)
    {
        if (!FetchOnce(m_session, file.url, sink, OnFileProgress, &progress, &m_owner, &failure)) return false;
        sink.Finish();
        if (!file.digest.IsSet() || sink.Matches(file.digest)) return true;
        sink.Discard();
        SetDigestMismatch(failure, file.url);
        return false;
    }

    void Download(INT_PTR index)
    {
        const FileToDownload& file = m_files[index];
        CFolderFileSink sink(m_folder, file.path, &m_batch);
        FileProgress progress{this, index};
        DownloadFailure lastFailure;
        bool arrived = false;
        try {
            arrived = RunDownloadAttempts(
                [&](DownloadFailure& failure) { return Attempt(file, sink, progress, failure); }, m_owner, lastFailure,
                &m_batch, [&sink] { return sink.Held(); });
        } catch (...) {
            if (!IsRunCancelled()) sink.Discard();
            throw;
        }
        if (arrived) {
            SetReceived(index, sink.Held());   // a body without Content-Length counts now
            ++m_arrived;
            return;
        }
        if (IsRunCancelled()) return;   // nothing more is touched after Cancel
        sink.Discard();
        if (!m_batch.IsAbandoned()) {   // the user chose Cancel in this file's box
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_givenUp < 0 || index < m_givenUp) {
                    m_givenUp = index;
                    m_givenUpFailure = lastFailure;
                }
            }
            m_batch.Abandon();
        }
    }

    void KeepFailure(CExceptionPtr failure)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_failure) m_failure = std::move(failure);
    }

    CInternetSession& m_session;
    CPrivateFolder& m_folder;
    const CArray<FileToDownload>& m_files;
    IOwnerWindow& m_owner;
    const BatchProgressCallback m_progress;
    void* const m_param;
    CDownloadBatch m_batch;
    std::atomic<INT_PTR> m_next{0};
    std::atomic<INT_PTR> m_arrived{0};
    std::atomic<uint64_t> m_total{0};
    std::vector<uint64_t> m_received;
    std::mutex m_lock;
    INT_PTR m_givenUp = -1;
    DownloadFailure m_givenUpFailure;
    CExceptionPtr m_failure;
};

// WinINet keeps to two connections per server unless told otherwise.
void AllowParallelConnections()
{
    DWORD connections = kParallelDownloads;
    LateBound::InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof(connections));
    LateBound::InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof(connections));
}

}  // namespace

BatchOutcome DownloadFilesSideBySide(CInternetSession& session, CPrivateFolder& folder,
                                     const CArray<FileToDownload>& files, IOwnerWindow& owner,
                                     BatchProgressCallback progress, void* param)
{
    AllowParallelConnections();
    CBatchRun run(session, folder, files, owner, progress, param);
    const INT_PTR threadCount = std::min<INT_PTR>(kParallelDownloads, files.GetSize());
    std::vector<std::thread> threads;
    try {
        for (INT_PTR i = 0; i < threadCount; ++i) threads.emplace_back(&CBatchRun::Work, &run);
    } catch (...) {
        if (threads.empty()) throw;   // not even one thread: the failure path tells the user
    }
    for (std::thread& thread : threads) thread.join();

    if (CExceptionPtr failure = run.TakeFailure()) throw failure.release();
    return run.Outcome();
}
