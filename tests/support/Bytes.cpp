/*
 * Converts between CByteArray, std::string and files, so tests can compare bytes as strings, and
 * tells whether a path exists.
 */
#include "support/Bytes.h"

#include "framework/File.h"

#include <cstring>

std::string Contents(const CByteArray& data)
{
    return std::string(reinterpret_cast<const char*>(data.GetData()), static_cast<size_t>(data.GetSize()));
}

CByteArray ToByteArray(const std::string& bytes)
{
    CByteArray data;
    data.SetSize(static_cast<INT_PTR>(bytes.size()));
    // An empty string leaves the array empty, so nothing is copied from its data.
    if (!bytes.empty()) std::memcpy(data.GetData(), bytes.data(), bytes.size());
    return data;
}

std::string FileContents(const std::wstring& path)
{
    CFile file(path.c_str(), CFile::modeRead);
    std::string bytes(static_cast<size_t>(file.GetLength()), '\0');
    if (!bytes.empty()) file.Read(&bytes[0], static_cast<UINT>(bytes.size()));
    return bytes;
}

// Any attributes count as existing, so a folder passes as well as a file.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
