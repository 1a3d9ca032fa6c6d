#include "support/PrivateTempFolder.h"

namespace {
std::wstring CurrentDirectory()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    return buffer;
}
}  // namespace

PrivateTempFolder::PrivateTempFolder()
    : m_previousDirectory(CurrentDirectory()),
      m_tmp(L"TMP", m_folder.Path().c_str()),
      m_temp(L"TEMP", m_folder.Path().c_str())
{
}

// A folder that is some process's current directory cannot be removed.
PrivateTempFolder::~PrivateTempFolder() { ::SetCurrentDirectoryW(m_previousDirectory.c_str()); }

std::vector<std::wstring> PrivateTempFolder::Files(const std::wstring& pattern) const
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(File(pattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
}
