// The process entry point: runs the application object.
#include "framework/SystemDlls.h"
#include "framework/WinApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    // First, before the installer's own code loads any DLL (its static objects only store
    // values); the DLLs of the import table are ones that Windows takes from System32.
    RestrictDllSearchToSystem32();

    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    if (app->InitInstance()) {
        // The installer never enters a message loop of its own: its dialog runs modally
        // inside InitInstance, which returns FALSE.
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        return static_cast<int>(message.wParam);
    }
    return app->ExitInstance();
}
