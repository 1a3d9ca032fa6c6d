/*
 * Sets the flag and the manual-reset event that tell downloads to stop.
 */
#include "services/DownloadBatch.h"

CDownloadBatch::CDownloadBatch() : m_hAbandoned(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void CDownloadBatch::Abandon()
{
    m_bAbandoned = true;
    if (m_hAbandoned) ::SetEvent(m_hAbandoned);
}
