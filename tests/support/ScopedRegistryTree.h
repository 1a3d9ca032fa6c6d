// Saves a registry key with everything below it and puts it back exactly at the end of its
// scope: a key that did not exist is deleted again, one that did is restored value by value.
// Tests write the real machine state that the presence checks read (HKLM) and the RunOnce
// key (HKCU) of the prefix, which every test process shares, so the processes take turns:
// a named mutex is held for the scope (nesting in one thread is fine).
#pragma once

#include "support/ProcessTurn.h"

#include <map>
#include <string>
#include <vector>

class ScopedRegistryTree {
public:
    // Throws std::runtime_error when the key exists but cannot be read.
    ScopedRegistryTree(HKEY root, std::wstring path);
    ~ScopedRegistryTree();
    ScopedRegistryTree(const ScopedRegistryTree&) = delete;
    ScopedRegistryTree& operator=(const ScopedRegistryTree&) = delete;

    struct Value {
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
    };
    struct Key {
        std::map<std::wstring, Value> values;
        std::map<std::wstring, Key> subkeys;
    };

private:
    ProcessTurn m_turn;
    HKEY m_root;
    std::wstring m_path;
    bool m_existed = false;
    Key m_saved;
};

// Helpers for what the tests write below such a key. Each throws std::runtime_error on failure.
void WriteRegistryValue(HKEY root, const std::wstring& path, LPCWSTR name, DWORD type, const void* data,
                        DWORD bytes);
void CreateRegistryKey(HKEY root, const std::wstring& path);
// Deletes the key and everything below it; a missing key is fine.
void DeleteRegistryTree(HKEY root, const std::wstring& path);
// The value as stored, or false when the key or the value is missing.
bool ReadRegistryValue(HKEY root, const std::wstring& path, LPCWSTR name, ScopedRegistryTree::Value& value);
// The same, of a key already open.
bool ReadRegistryValue(HKEY key, LPCWSTR name, ScopedRegistryTree::Value& value);
