#include "support/ScopedRegistryTree.h"

#include <stdexcept>
#include <utility>

namespace {

class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey()
    {
        if (m_hKey) ::RegCloseKey(m_hKey);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY* Receive() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

ScopedRegistryTree::Key ReadTree(HKEY key)
{
    ScopedRegistryTree::Key tree;
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD nameLength = ARRAYSIZE(name);
        DWORD type = 0, bytes = 0;
        LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &bytes);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot list the values of a registry key");
        ScopedRegistryTree::Value value;
        value.type = type;
        value.bytes.resize(bytes);
        nameLength = ARRAYSIZE(name);
        result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, value.bytes.data(), &bytes);
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot read a registry value");
        value.bytes.resize(bytes);
        tree.values[std::wstring(name, nameLength)] = std::move(value);
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = ARRAYSIZE(name);
        const LONG result = ::RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) throw std::runtime_error("cannot list the subkeys of a registry key");
        OpenKey subkey;
        if (::RegOpenKeyExW(key, name, 0, KEY_READ, subkey.Receive()) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open a registry subkey");
        tree.subkeys[std::wstring(name, nameLength)] = ReadTree(subkey.Get());
    }
    return tree;
}

void WriteTree(HKEY root, const std::wstring& path, const ScopedRegistryTree::Key& tree)
{
    CreateRegistryKey(root, path);
    for (const auto& value : tree.values)
        WriteRegistryValue(root, path, value.first.c_str(), value.second.type, value.second.bytes.data(),
                           static_cast<DWORD>(value.second.bytes.size()));
    for (const auto& subkey : tree.subkeys) WriteTree(root, path + L"\\" + subkey.first, subkey.second);
}

}  // namespace

ScopedRegistryTree::TurnLock::TurnLock()
    : mutex(::CreateMutexW(nullptr, FALSE, L"Local\\FetchwrightTestRegistryTree"))
{
    if (!mutex) throw std::runtime_error("cannot create the registry mutex");
    // An abandoned mutex (a test process that crashed) is ours all the same.
    const DWORD wait = ::WaitForSingleObject(mutex, 120 * 1000);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        throw std::runtime_error("another test kept the registry for two minutes");
    }
}

ScopedRegistryTree::TurnLock::~TurnLock()
{
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

ScopedRegistryTree::ScopedRegistryTree(HKEY root, std::wstring path) : m_root(root), m_path(std::move(path))
{
    OpenKey key;
    const LONG result = ::RegOpenKeyExW(m_root, m_path.c_str(), 0, KEY_READ, key.Receive());
    if (result == ERROR_FILE_NOT_FOUND) return;
    if (result != ERROR_SUCCESS) throw std::runtime_error("cannot open a registry key to save it");
    m_existed = true;
    m_saved = ReadTree(key.Get());
}

ScopedRegistryTree::~ScopedRegistryTree()
{
    try {
        DeleteRegistryTree(m_root, m_path);
        if (m_existed) WriteTree(m_root, m_path, m_saved);
    } catch (const std::exception&) {
        // A destructor cannot report it; the next test that reads the key will.
    }
}

void CreateRegistryKey(HKEY root, const std::wstring& path)
{
    OpenKey key;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Receive(),
                          nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create a registry key");
}

void WriteRegistryValue(HKEY root, const std::wstring& path, LPCWSTR name, DWORD type, const void* data,
                        DWORD bytes)
{
    OpenKey key;
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Receive(),
                          nullptr) != ERROR_SUCCESS ||
        ::RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), bytes) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write a registry value");
}

void WriteRegistryString(HKEY root, const std::wstring& path, LPCWSTR name, const std::wstring& text)
{
    WriteRegistryValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void WriteRegistryDword(HKEY root, const std::wstring& path, LPCWSTR name, DWORD value)
{
    WriteRegistryValue(root, path, name, REG_DWORD, &value, sizeof(value));
}

void DeleteRegistryTree(HKEY root, const std::wstring& path)
{
    const LONG result = ::RegDeleteTreeW(root, path.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        throw std::runtime_error("cannot delete a registry key");
}

bool ReadRegistryValue(HKEY root, const std::wstring& path, LPCWSTR name, ScopedRegistryTree::Value& value)
{
    OpenKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    value.bytes.resize(bytes);
    if (::RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.bytes.data(), &bytes) != ERROR_SUCCESS)
        return false;
    value.bytes.resize(bytes);
    return true;
}
