// Linked into the installer executable only. The posix-thread runtime of the toolchain
// (winpthreads) imports GetTickCount64 from kernel32, which Windows XP and XP x64 lack: with
// that import the installer would not even start there. This file provides the import's
// pointer itself, so the executable imports no GetTickCount64: the call goes to the system's
// own function where there is one, and elsewhere to a 64-bit count kept from GetTickCount.
#if defined(__MINGW32__)
#include <windows.h>

namespace {

ULONGLONG WINAPI TickCount64()
{
    using TickCount64Function = ULONGLONG(WINAPI*)();
    static const auto system = reinterpret_cast<TickCount64Function>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
    if (system) return system();

    // The 32-bit count wraps every 49.7 days; each wrap seen adds 2^32. Callers only compare
    // counts taken close together, so a wrap missed between two rare calls does not matter.
    static volatile LONG lastLow = 0;
    static volatile LONG wraps = 0;
    const DWORD low = ::GetTickCount();
    const DWORD previous = static_cast<DWORD>(::InterlockedExchange(&lastLow, static_cast<LONG>(low)));
    if (low < previous) ::InterlockedIncrement(&wraps);
    return (static_cast<ULONGLONG>(static_cast<DWORD>(wraps)) << 32) | low;
}

}  // namespace

#if defined(_WIN64)
extern "C" ULONGLONG(WINAPI* __imp_GetTickCount64)();
ULONGLONG(WINAPI* __imp_GetTickCount64)() = TickCount64;
#else
extern "C" ULONGLONG(WINAPI* ImportedGetTickCount64)() __asm__("__imp__GetTickCount64@0");
ULONGLONG(WINAPI* ImportedGetTickCount64)() = TickCount64;
#endif
#endif
