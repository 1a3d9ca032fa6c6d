// A response body written, as it arrives, into a new file of a private folder: the file is
// created by the first usable answer, through its folder's held handle and sharing nothing,
// and stays open from one attempt to the next, so that a cut transfer is continued where it
// stopped and nobody can touch what arrived meanwhile; an answer with the whole body starts it
// over.
#pragma once

#include "framework/File.h"
#include "services/CryptHash.h"
#include "services/HttpDownload.h"
#include "services/PrivateFolder.h"

#include <cstdint>

class CDownloadBatch;

class CFolderFileSink final : public IBodySink {
public:
    // relativePath: the file below the folder, with backslashes; batch: when given, bytes stop being taken once
    // it is abandoned; a body longer than maxBytes is not taken.
    CFolderFileSink(CPrivateFolder& folder, const CString& relativePath, const CDownloadBatch* batch = nullptr,
                    uint64_t maxBytes = UINT64_MAX)
        : m_folder(folder), m_strRelativePath(relativePath), m_pBatch(batch), m_maxBytes(maxBytes) {}

    // A file that cannot be created or written throws CFileException, which no retry mends.
    void Begin(uint64_t announced) override;
    bool Write(const BYTE* data, UINT count) override;
    uint64_t Held() const override { return m_written; }
    // Closes the file; false when no answer ever began one.
    bool Finish();
    // Closes and removes the file, if this sink made it; the next answer begins a new one.
    void Discard();
    // True when the finished file, read back through its folder, has this digest. Throws
    // CFileException when it cannot be read, and CInstallerException when it cannot be hashed.
    bool Matches(const FileDigest& digest);

private:
    CPrivateFolder& m_folder;
    CString m_strRelativePath;
    const CDownloadBatch* m_pBatch;
    uint64_t m_maxBytes;
    CFile m_file;
    bool m_bCreated = false;
    uint64_t m_written = 0;   // of the body, over all attempts
};
