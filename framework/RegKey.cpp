/*
 * Holds one registry key handle. Open and Create replace the held key only once the new one is
 * obtained, OpenPath walks down a path by calling Open repeatedly, and the value methods read and
 * write through the held key. They return Win32 codes rather than throwing.
 */
#include "framework/RegKey.h"

#include <vector>

LONG CRegKey::Open(HKEY parent, LPCWSTR keyName, REGSAM access)
{
    HKEY key = nullptr;
    const LONG result = ::RegOpenKeyExW(parent, keyName, 0, access, &key);
    // The old key is closed only after the new one is open, so a failed Open keeps the key already
    // held.
    if (result == ERROR_SUCCESS) {
        Close();
        m_hKey = key;
    }
    return result;
}

LONG CRegKey::Create(HKEY parent, LPCWSTR keyName, REGSAM access)
{
    HKEY key = nullptr;
    const LONG result = ::RegCreateKeyExW(parent, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                                          &key, nullptr);
    if (result == ERROR_SUCCESS) {
        Close();
        m_hKey = key;
    }
    return result;
}

LONG CRegKey::OpenPath(HKEY root, std::initializer_list<LPCWSTR> levels, REGSAM lastAccess)
{
    size_t level = 0;
    for (LPCWSTR name : levels) {
        const REGSAM access = ++level == levels.size() ? lastAccess : KEY_READ;
        // Each level opens below the key held so far. The first level starts at root only when no
        // key is held; if one is held, the path starts below it. If a level fails, the last level
        // reached stays held. For example, {Software, X} opens Software with KEY_READ, then X with
        // lastAccess.
        const LONG result = Open(m_hKey ? m_hKey : root, name, access);
        if (result != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
}

LONG CRegKey::SetStringValue(LPCWSTR valueName, LPCWSTR value)
{
    // The byte count includes the terminator: L"ab" stores 6 bytes.
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(m_hKey, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

LONG CRegKey::QueryStringValue(LPCWSTR valueName, CString& value)
{
    DWORD type = 0, bytes = 0;
    LONG result = ::RegQueryValueExW(m_hKey, valueName, nullptr, &type, nullptr, &bytes);
    if (result != ERROR_SUCCESS) return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // One element past the byte size leaves room for a terminator: 6 bytes gives 4 characters, and
    // index 3 is zeroed below. REG_EXPAND_SZ text is returned unexpanded.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
    result = ::RegQueryValueExW(m_hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
    if (result != ERROR_SUCCESS) return result;
    text[bytes / sizeof(wchar_t)] = L'\0';   // the stored value need not be terminated
    value = text.data();
    return ERROR_SUCCESS;
}

LONG CRegKey::QueryDWORDValue(LPCWSTR valueName, DWORD& value)
{
    DWORD type = 0, bytes = sizeof(value);
    const LONG result = ::RegQueryValueExW(m_hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    if (result != ERROR_SUCCESS) return result;
    // value may already hold the bytes read even when ERROR_INVALID_DATA is returned for a
    // non-DWORD type.
    return type == REG_DWORD ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG CRegKey::Close()
{
    if (!m_hKey) return ERROR_SUCCESS;
    const LONG result = ::RegCloseKey(m_hKey);
    m_hKey = nullptr;
    return result;
}
