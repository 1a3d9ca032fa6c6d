// RecordingDll: a DLL that does nothing but record that a process loaded it. The DLL-planting
// test copies it beside the installer under the names of system DLLs; when a process loads a
// copy, the copy writes "<its own path>.loaded" holding that process's executable path.
//
// Built without the C runtime (DllMain is the entry point) so that it imports nothing but
// kernel32, which the test never plants.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[MAX_PATH + 16];
    const DWORD length = ::GetModuleFileNameW(instance, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return TRUE;
    ::lstrcatW(marker, L".loaded");

    char process[MAX_PATH * 3] = {};
    wchar_t processPath[MAX_PATH] = {};
    const DWORD processLength = ::GetModuleFileNameW(nullptr, processPath, MAX_PATH);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, processPath, static_cast<int>(processLength), process,
                                            sizeof(process), nullptr, nullptr);
    HANDLE file = ::CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, process, bytes > 0 ? static_cast<DWORD>(bytes) : 0, &written, nullptr);
        ::CloseHandle(file);
    }
    return TRUE;
}
