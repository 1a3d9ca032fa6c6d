/*
 * Snapshots a registry key and its whole subtree into nested maps; on destruction it deletes the
 * key and, if it existed, rewrites the snapshot. ReadTree recurses through values and subkeys, and
 * WriteTree recreates them by path. m_turn, the first member, holds the named mutex from before
 * the snapshot until after the restore. The free helpers wrap single creates, writes, tree deletes
 * and value reads.
 */
#include "support/ScopedRegistryTree.h"

#include "framework/RegKey.h"

#include <stdexcept>
#include <utility>

namespace {

ScopedRegistryTree::Key ReadTree(HKEY key)
{
    ScopedRegistryTree::Key tree;
    for (DWORD index = 0;; ++index) {
        // 16384 characters covers the registry's limit on value names, so one buffer fits any
        // name.
        wchar_t name[16384];
        DWORD nameLength = ARRAYSIZE(name);
        DWORD type = 0, bytes = 0;
        // This first call passes no data buffer and only learns the type and the size in bytes.
        LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot list the values of a registry key");
        ScopedRegistryTree::Value value;
        value.type = type;
        value.bytes.resize(bytes);
        // The first call overwrote nameLength with the name's length, so it must be reset to the
        // buffer size.
        nameLength = ARRAYSIZE(name);
        result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, value.bytes.data(), &bytes);
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot read a registry value");
        // The vector is trimmed to the size the second call reports.
        value.bytes.resize(bytes);
        // nameLength excludes the terminating null, so exactly the name is copied.
        tree.values[std::wstring(name, nameLength)] = std::move(value);
    }
    for (DWORD index = 0;; ++index) {
        // 256 characters covers the registry's limit on key names.
        wchar_t name[256];
        DWORD nameLength = ARRAYSIZE(name);
        const LONG result = ::RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot list the subkeys of a registry key");
        CRegKey subkey;
        if (subkey.Open(key, name, KEY_READ) != ERROR_SUCCESS) throw std::runtime_error("cannot open a registry subkey");
        tree.subkeys[std::wstring(name, nameLength)] = ReadTree(subkey);
    }
    return tree;
}

void WriteTree(HKEY root, const std::wstring& path, const ScopedRegistryTree::Key& tree)
{
    // Creating the key first keeps keys that hold no values, which no value write would recreate.
    CreateRegistryKey(root, path);
    for (const auto& value : tree.values)
        WriteRegistryValue(root, path, value.first.c_str(), value.second.type, value.second.bytes.data(),
                           static_cast<DWORD>(value.second.bytes.size()));
    // Each subkey is written by its full path under the same root.
    for (const auto& subkey : tree.subkeys) WriteTree(root, path + L"\\" + subkey.first, subkey.second);
}

}  // namespace

ScopedRegistryTree::ScopedRegistryTree(HKEY root, std::wstring path)
    : m_turn(L"Local\\FetchwrightTestRegistryTree", "the registry"), m_root(root), m_path(std::move(path))
{
    CRegKey key;
    const LONG result = key.Open(m_root, m_path.c_str(), KEY_READ);
    // A missing key leaves m_existed false, so the destructor only deletes what the test created.
    if (result == ERROR_FILE_NOT_FOUND) return;
    // When this throws, m_turn is already built and is destroyed, so the mutex is released.
    if (result != ERROR_SUCCESS) throw std::runtime_error("cannot open a registry key to save it");
    m_existed = true;
    m_saved = ReadTree(key);
}

ScopedRegistryTree::~ScopedRegistryTree()
{
    try {
        // Deleting first removes values and subkeys the test added, which a plain rewrite would
        // leave behind.
        DeleteRegistryTree(m_root, m_path);
        if (m_existed) WriteTree(m_root, m_path, m_saved);
    } catch (const std::exception&) {
        // A destructor cannot report it; the next test that reads the key will.
    }
}

void CreateRegistryKey(HKEY root, const std::wstring& path)
{
    CRegKey key;
    if (key.Create(root, path.c_str(), KEY_WRITE) != ERROR_SUCCESS) throw std::runtime_error("cannot create a registry key");
}

void WriteRegistryValue(HKEY root, const std::wstring& path, LPCWSTR name, DWORD type, const void* data,
                        DWORD bytes)
{
    CRegKey key;
    if (key.Create(root, path.c_str(), KEY_WRITE) != ERROR_SUCCESS ||
        ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write a registry value");
}

void DeleteRegistryTree(HKEY root, const std::wstring& path)
{
    const LONG result = ::RegDeleteTreeW(root, path.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        throw std::runtime_error("cannot delete a registry key");
}

bool ReadRegistryValue(HKEY root, const std::wstring& path, LPCWSTR name, ScopedRegistryTree::Value& value)
{
    CRegKey key;
    return key.Open(root, path.c_str(), KEY_READ) == ERROR_SUCCESS && ReadRegistryValue(key, name, value);
}

bool ReadRegistryValue(HKEY key, LPCWSTR name, ScopedRegistryTree::Value& value)
{
    DWORD bytes = 0;
    // This first query passes no buffer and only learns the type and the size.
    if (::RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    value.bytes.resize(bytes);
    if (::RegQueryValueExW(key, name, nullptr, &value.type, value.bytes.data(), &bytes) != ERROR_SUCCESS)
        return false;
    // The vector is trimmed to the size the second query reports.
    value.bytes.resize(bytes);
    return true;
}
