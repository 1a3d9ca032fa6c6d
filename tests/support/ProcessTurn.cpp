/*
 * Takes a named mutex on construction, waiting at most two minutes, and releases it on
 * destruction.
 */
#include "support/ProcessTurn.h"

#include <stdexcept>

ProcessTurn::ProcessTurn(LPCWSTR mutexName, const std::string& what)
    : m_mutex(::CreateMutexW(nullptr, FALSE, mutexName))
{
    if (!m_mutex) throw std::runtime_error("cannot create the mutex for " + what);
    const DWORD wait = ::WaitForSingleObject(m_mutex, 120 * 1000);
    // WAIT_ABANDONED still grants ownership, so it counts as success.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        throw std::runtime_error("another test kept " + what + " for two minutes");
}

ProcessTurn::~ProcessTurn() { ::ReleaseMutex(m_mutex); }
