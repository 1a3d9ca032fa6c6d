#include "services/FolderFileSink.h"

#include "services/CurrentFailure.h"
#include "services/DownloadBatch.h"

void CFolderFileSink::Begin(uint64_t)
{
    m_written = 0;
    if (!m_file.IsOpen()) {
        m_file.Attach(m_folder.CreateNewFile(m_strRelativePath), m_folder.GetPath() + m_strRelativePath);
        m_bCreated = true;
        return;
    }
    // A later attempt starts the file afresh.
    m_file.SetLength(0);
    m_file.SeekToBegin();
}

bool CFolderFileSink::Write(const BYTE* data, UINT count)
{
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
}
