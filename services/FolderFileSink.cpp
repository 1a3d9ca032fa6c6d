/*
 * Writes response bodies into a private folder's file: Begin creates the file on the first usable
 * answer or empties the open one when a whole body restarts, Write appends under a byte cap, and
 * Finish closes it before Matches rereads and hashes it. Discard undoes all of it, so the next
 * attempt starts from nothing.
 */
#include "services/FolderFileSink.h"

#include "framework/Handle.h"
#include "services/CurrentFailure.h"
#include "services/DownloadBatch.h"
#include "services/InstallerException.h"

#include <vector>

void CFolderFileSink::Begin(uint64_t)
{
    m_written = 0;
    if (!m_file.IsOpen()) {
        m_file.Attach(m_folder.CreateNewFile(m_strRelativePath), m_folder.GetPath() + m_strRelativePath);
        m_bCreated = true;
        return;
    }
    // The whole body again: the file starts afresh.
    m_file.SetLength(0);
    m_file.SeekToBegin();
}

bool CFolderFileSink::Write(const BYTE* data, UINT count)
{
    // Written as a subtraction so the sum cannot overflow; m_written only grows when count fits,
    // so it never exceeds m_maxBytes and the subtraction cannot wrap.
    if ((m_pBatch && m_pBatch->IsAbandoned()) || count > m_maxBytes - m_written) return false;
    m_file.Write(data, count);
    m_written += count;
    return true;
}

bool CFolderFileSink::Finish()
{
    if (!m_file.IsOpen()) return false;
    m_file.Close();
    return true;
}

void CFolderFileSink::Discard()
{
    if (m_file.IsOpen()) {
        try {
            m_file.Close();
        } catch (...) {
            TakeCurrentFailure();   // removed below all the same
        }
    }
    if (m_bCreated) m_folder.DeleteFile(m_strRelativePath);
    m_bCreated = false;
    m_written = 0;
    // With no held identity and zero held bytes, the next FetchOnce asks for the whole body
    // instead of a range.
    HeldBody() = BodyIdentity();
}

bool CFolderFileSink::Matches(const FileDigest& digest)
{
    const CHandle file(m_folder.OpenForReading(m_strRelativePath));
    std::vector<BYTE> value;
    if (!ComputeFileDigest(digest.algorithm, file, value))
        ThrowInstallerException(L"Can not compute the hash of a downloaded file.");
    return value == digest.value;
}
