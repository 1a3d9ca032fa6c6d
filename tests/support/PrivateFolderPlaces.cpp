/*
 * Works out where private folders belong from the system itself, checks a folder name for 16
 * uppercase hexadecimal digits, and compares paths ignoring case.
 */
#include "support/PrivateFolderPlaces.h"

#include "framework/Afx.h"

#include <cwchar>
#include <cwctype>

std::wstring WindowsTempFolder()
{
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp";
}

bool IsPrivateFolderName(const std::wstring& name)
{
    if (name.size() != 16) return false;
    // Lowercase a to f fail the check.
    for (const wchar_t c : name)
        if (!std::iswdigit(c) && !(c >= L'A' && c <= L'F')) return false;
    return true;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }
