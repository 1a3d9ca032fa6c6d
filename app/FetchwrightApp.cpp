#include "app/FetchwrightApp.h"

#include "app/FetchwrightDlg.h"
#include "platform/Platform.h"

#include <commctrl.h>

namespace {

constexpr DWORD kEventDrainMilliseconds = 15000;
constexpr int kDialogCreationAttempts = 2;

// The dialog's result; -1 when it could not be created, even when tried again. The same
// dialog object runs once more: a dialog box that was never created has not started the worker,
// which starts when the box is first shown. One that was shown and then failed is not made
// again, so that no second worker is waited for.
INT_PTR RunDialog(CWinApp& app, CFetchwrightDlg& dialog)
{
    INT_PTR result = -1;
    for (int attempt = 1; attempt <= kDialogCreationAttempts; ++attempt) {
        app.m_pMainWnd = &dialog;   // a dialog destroyed half made has let go of it
        result = Platform().RunModalDialog(dialog);
        if (result != -1 || dialog.m_pInstallThread) break;
    }
    return result;
}

}  // namespace

CFetchwrightApp theApp;

CFetchwrightApp::CFetchwrightApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

BOOL CFetchwrightApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    int exitCode = 1;
    {
        CFetchwrightDlg dialog;
        TrySendEvent(dialog.m_pEventsTracker, L"Installer started", L"");

        const INT_PTR result = RunDialog(*this, dialog);
        if (result == IDOK)
            TrySendEvent(dialog.m_pEventsTracker, L"Installation succeeded", L"");
        else if (result == IDCANCEL)
            TrySendEvent(dialog.m_pEventsTracker, L"Installation failed", L"");
        if (result == IDOK) exitCode = 0;

        TrySendEvent(dialog.m_pEventsTracker, L"Installer exited", L"");
        m_pMainWnd = nullptr;
        // The reports go out while the installer works; the last few are given a moment, but
        // a slow or silent service never holds the user up for long.
        if (dialog.m_pEventsTracker) dialog.m_pEventsTracker->WaitUntilSent(kEventDrainMilliseconds);
    }
    AfxPostQuitMessage(exitCode);
    return FALSE;
}
