// A turn at something that every test process of the prefix shares (the registry, the proxy
// settings): a named mutex held for the object's life. Re-entrant in one thread; a mutex
// abandoned by a crashed test process is taken over.
#pragma once

#include "framework/Handle.h"

#include <string>

class ProcessTurn {
public:
    // what names the shared thing in the failure's message. Throws std::runtime_error when the
    // mutex cannot be made, or another process keeps it for two minutes.
    ProcessTurn(LPCWSTR mutexName, const std::string& what);
    ~ProcessTurn();
    ProcessTurn(const ProcessTurn&) = delete;
    ProcessTurn& operator=(const ProcessTurn&) = delete;

private:
    CHandle m_mutex;
};
