// ActivateWindow: makes a top-level window of this desktop the active one, as a window manager
// does when a person brings a window to the front, and waits until it is. The end-to-end tests
// press keys through the X server to whatever window is active; without a window manager on
// their display, this is how they make it the right one.
//   ActivateWindow.exe HWND     the window handle in decimal, as WindowText.exe prints it
// Exit code 0 once it is the foreground window, 1 when it is gone or did not become it within
// two seconds, 2 for a bad argument.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    wchar_t* end = nullptr;
    const unsigned long long handle = std::wcstoull(argv[1], &end, 10);
    if (end == argv[1] || *end != L'\0') {
        return 2;
    }
    const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(handle));
    for (int waited = 0; waited <= 2000 && IsWindow(window); waited += 50) {
        if (GetForegroundWindow() == window) {
            return 0;
        }
        SetForegroundWindow(window);
        Sleep(50);
    }
    return 1;
}
