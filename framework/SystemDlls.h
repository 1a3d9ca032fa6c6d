// Where the installer's DLLs come from. It is run from a Downloads folder, which holds whatever
// else the browser saved there, so no DLL may ever be taken from beside the executable.
//
// The import table names only DLLs that Windows always takes from System32 (its KnownDLLs,
// and comctl32, which the application manifest binds to the side-by-side version 6; the list
// and its reasons are in scripts/lib/check-imports.sh). Every other DLL is bound late, through
// this header only: LoadSystemLibrary, and the LateBound entry points below.
#pragma once

#include "framework/Afx.h"

#include <atomic>
#include <utility>
#include <wincrypt.h>
#include <wininet.h>
#include <winternl.h>

// Takes the application folder and the current folder out of the DLL search for the rest of
// the process: System32 only where Windows has SetDefaultDllDirectories (Windows 8, and
// Windows Vista and 7 with update KB2533623), the current folder out of it elsewhere
// (SetDllDirectoryW(L""), Windows XP SP1 and later). Both are looked up at run time, as no
// Windows XP has the first and XP before SP1 not even the second. Called first thing at
// process start.
void RestrictDllSearchToSystem32();

// Loads fileName ("msi.dll") from System32 and never from anywhere else, and the DLLs it
// depends on from there too: LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32 where the system
// has it, else the full System32 path with LOAD_WITH_ALTERED_SEARCH_PATH, which searches the
// DLL's own folder for its dependencies in place of the application folder. nullptr on
// failure, with GetLastError set. The caller frees the module.
HMODULE LoadSystemLibrary(LPCWSTR fileName);

// One function of a DLL outside the import table: looked up in the System32 copy at its first
// call and called like the function itself. When the DLL or the function cannot be had the call
// fails as the function fails, with the value-initialized result (FALSE, nullptr) and
// GetLastError set by the failed lookup. The DLL stays loaded for the rest of the process.
template <typename FunctionPointer>
class CLateBoundFunction {
public:
    constexpr CLateBoundFunction(LPCWSTR library, const char* name) : m_library(library), m_name(name) {}
    CLateBoundFunction(const CLateBoundFunction&) = delete;
    CLateBoundFunction& operator=(const CLateBoundFunction&) = delete;

    template <typename... Args>
    auto operator()(Args&&... args) const -> decltype(std::declval<FunctionPointer>()(std::forward<Args>(args)...))
    {
        const FunctionPointer function = Resolve();
        if (!function) return {};
        return function(std::forward<Args>(args)...);
    }

private:
    FunctionPointer Resolve() const
    {
        void* address = m_address.load(std::memory_order_acquire);
        if (!address) {
            address = FindLateBoundFunction(m_library, m_name);
            if (address) m_address.store(address, std::memory_order_release);
        }
        return reinterpret_cast<FunctionPointer>(address);
    }
    static void* FindLateBoundFunction(LPCWSTR library, const char* name);

    LPCWSTR m_library;
    const char* m_name;
    mutable std::atomic<void*> m_address{nullptr};
};

template <typename FunctionPointer>
void* CLateBoundFunction<FunctionPointer>::FindLateBoundFunction(LPCWSTR library, const char* name)
{
    HMODULE module = LoadSystemLibrary(library);   // kept: a late-bound DLL is never unloaded
    return module ? reinterpret_cast<void*>(::GetProcAddress(module, name)) : nullptr;
}

#define FETCHWRIGHT_LATE_BOUND(library, function) \
    inline CLateBoundFunction<decltype(&::function)> function{library, #function}

// The late-bound entry points, called as LateBound::InternetOpenW(...).
namespace LateBound {

// WinINet: a KnownDLL up to Windows 7, no longer since Windows 8.
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", HttpAddRequestHeadersW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", HttpOpenRequestW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", HttpQueryInfoW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", HttpSendRequestW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetCloseHandle);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetCombineUrlW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetConnectW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetCrackUrlW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetErrorDlg);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetOpenUrlW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetOpenW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetQueryDataAvailable);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetQueryOptionW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetReadFile);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetSetOptionW);
FETCHWRIGHT_LATE_BOUND(L"wininet.dll", InternetSetStatusCallbackW);

// CryptoAPI's certificate functions: crypt32 is not among the KnownDLLs.
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertAddEncodedCertificateToSystemStoreW);
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertCloseStore);
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertCreateContext);
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertFindCertificateInStore);
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertFreeCertificateContext);
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertGetCertificateContextProperty);
FETCHWRIGHT_LATE_BOUND(L"crypt32.dll", CertOpenSystemStoreW);

// Windows Vista and later.
FETCHWRIGHT_LATE_BOUND(L"advapi32.dll", CreateProcessWithTokenW);

// The native API, for creating files relative to a folder's handle (Windows XP has no other
// way). ntdll is in every process; its functions are declared here as the documentation
// gives them, since not every SDK's winternl.h does.
inline CLateBoundFunction<NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG)>
    NtCreateFile{L"ntdll.dll", "NtCreateFile"};
inline CLateBoundFunction<ULONG(NTAPI*)(NTSTATUS)> RtlNtStatusToDosError{L"ntdll.dll", "RtlNtStatusToDosError"};

}  // namespace LateBound

#undef FETCHWRIGHT_LATE_BOUND
