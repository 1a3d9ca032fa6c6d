// Sets (or removes) an environment variable of the test process for its scope and puts the
// previous value back. Programs the test starts meanwhile inherit it.
#pragma once

#include "framework/Afx.h"

#include <string>

class ScopedEnvironmentVariable {
public:
    // value nullptr removes the variable for the scope.
    ScopedEnvironmentVariable(std::wstring name, LPCWSTR value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring m_name;
    bool m_existed = false;
    std::wstring m_previous;
};
