// Owns a kernel object's handle (an event, a process, a section, a token) and closes it on
// every path. A null handle is an empty owner; so is one made from a failed CreateEvent.
#pragma once

#include "framework/Afx.h"

class CHandle {
public:
    CHandle() = default;
    explicit CHandle(HANDLE handle) : m_h(handle) {}
    ~CHandle() { Close(); }
    CHandle(CHandle&& other) noexcept : m_h(other.Detach()) {}
    CHandle& operator=(CHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_h = other.Detach();
        }
        return *this;
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    operator HANDLE() const { return m_h; }   // NOLINT: passes where a handle is expected

    HANDLE Detach()
    {
        const HANDLE handle = m_h;
        m_h = nullptr;
        return handle;
    }
    void Close()
    {
        if (m_h) ::CloseHandle(m_h);
        m_h = nullptr;
    }

    HANDLE m_h = nullptr;
};
