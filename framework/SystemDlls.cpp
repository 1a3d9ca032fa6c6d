#include "framework/SystemDlls.h"

#include "framework/SystemFolders.h"

namespace {

template <typename FunctionPointer>
FunctionPointer FindKernel32Function(const char* name)
{
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<FunctionPointer>(reinterpret_cast<void*>(::GetProcAddress(kernel, name))) : nullptr;
}

// LOAD_LIBRARY_SEARCH_* flags came with SetDefaultDllDirectories; without it LoadLibraryExW
// rejects them.
bool HasSearchFlags()
{
    return FindKernel32Function<BOOL(WINAPI*)(DWORD)>("SetDefaultDllDirectories") != nullptr;
}

}  // namespace

void RestrictDllSearchToSystem32()
{
    if (auto setDefaultDllDirectories = FindKernel32Function<BOOL(WINAPI*)(DWORD)>("SetDefaultDllDirectories")) {
        if (setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    }
    if (auto setDllDirectory = FindKernel32Function<BOOL(WINAPI*)(LPCWSTR)>("SetDllDirectoryW"))
        setDllDirectory(L"");
}

HMODULE LoadSystemLibrary(LPCWSTR fileName)
{
    if (HasSearchFlags()) return ::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

    // The full path, and LOAD_WITH_ALTERED_SEARCH_PATH so that the DLL's dependencies are
    // looked for in its own folder, System32, in place of the application folder.
    const CString system = GetSystemFolder();
    if (system.IsEmpty()) {
        ::SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    return ::LoadLibraryExW(system + L"\\" + fileName, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
