/*
 * Saves a variable's value, overrides or removes it, and puts it back or removes it again on
 * destruction.
 */
#include "support/ScopedEnvironmentVariable.h"

#include <utility>

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name, LPCWSTR value) : m_name(std::move(name))
{
    const DWORD size = ::GetEnvironmentVariableW(m_name.c_str(), nullptr, 0);
    if (size > 0) {
        m_existed = true;
        m_previous.resize(size);
        // The first call's size includes the terminating null and the second returns the length
        // without it, so the resize drops the null; an empty value gives size 1, then length 0.
        m_previous.resize(::GetEnvironmentVariableW(m_name.c_str(), &m_previous[0], size));
    }
    ::SetEnvironmentVariableW(m_name.c_str(), value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    ::SetEnvironmentVariableW(m_name.c_str(), m_existed ? m_previous.c_str() : nullptr);
}
