#include "services/DownloadBatch.h"

CDownloadBatch::CDownloadBatch() : m_hAbandoned(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CDownloadBatch::~CDownloadBatch()
{
    if (m_hAbandoned) ::CloseHandle(m_hAbandoned);
}

void CDownloadBatch::Abandon()
{
    m_bAbandoned = true;
    if (m_hAbandoned) ::SetEvent(m_hAbandoned);
}
