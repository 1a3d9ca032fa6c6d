// What the test helper programs and the fake packages share besides JSON: environment values
// and owners that release Windows handles and memory when they go out of scope.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

// The variable's value; empty when it is unset.
inline std::wstring EnvironmentValue(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, &value[0], size));
    return value;
}

// For the array CommandLineToArgvW allocates.
struct LocalFreeDeleter {
    void operator()(LPWSTR* block) const { LocalFree(block); }
};

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct ViewUnmapper {
    void operator()(void* view) const { UnmapViewOfFile(view); }
};
