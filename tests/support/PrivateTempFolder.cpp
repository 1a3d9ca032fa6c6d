/*
 * Pairs a temporary folder with TMP and TEMP set to its path, and lists what the folder holds.
 */
#include "support/PrivateTempFolder.h"

// Members are built in declaration order, so m_folder exists before its path is passed to both
// variables; destruction runs in reverse.
PrivateTempFolder::PrivateTempFolder()
    : m_tmp(L"TMP", m_folder.Path().c_str()), m_temp(L"TEMP", m_folder.Path().c_str())
{
}

PrivateTempFolder::~PrivateTempFolder() = default;

std::vector<std::wstring> PrivateTempFolder::Entries() const
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW(File(L"*").c_str(), &entry);
    // A failed search gives an empty list instead of an error.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
}
