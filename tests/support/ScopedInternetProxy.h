// Points this Wine prefix's (or this user's) WinINet proxy at a loopback port for its scope
// and restores the previous settings afterwards. WinINet reads them when a session opens
// with INTERNET_OPEN_TYPE_PRECONFIG, so open the session inside the scope. The settings are
// shared by every process of the user, so test processes running side by side take turns:
// a named mutex is held for the scope (nesting in one thread is fine).
#pragma once

#include "support/ProcessTurn.h"
#include "support/ScopedRegistryTree.h"

#include <cstdint>

class ScopedInternetProxy {
public:
    // Throws std::runtime_error when the settings cannot be written.
    explicit ScopedInternetProxy(uint16_t port);
    ~ScopedInternetProxy();
    ScopedInternetProxy(const ScopedInternetProxy&) = delete;
    ScopedInternetProxy& operator=(const ScopedInternetProxy&) = delete;

    // This process's turn at the settings, for as long as it lives (re-entrant in one thread):
    // a test that reads them takes it too, so that no other test process changes them meanwhile.
    struct TurnLock : ProcessTurn {
        TurnLock() : ProcessTurn(L"Local\\FetchwrightTestInternetProxy", "the proxy settings") {}
    };

private:
    struct SavedValue {
        bool existed = false;
        ScopedRegistryTree::Value value;   // the raw data, whatever its type
    };
    static SavedValue Save(HKEY key, LPCWSTR name);
    static void Restore(HKEY key, LPCWSTR name, const SavedValue& value);

    TurnLock m_turn;
    SavedValue m_enable;
    SavedValue m_server;
};
