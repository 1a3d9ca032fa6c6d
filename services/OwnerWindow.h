// The window that owns what a step shows or starts: its message boxes, the proxy's login prompt
// and the programs it launches. Once the run has been cancelled nothing may appear any more.
#pragma once

#include "framework/Afx.h"

#include <wininet.h>

class IOwnerWindow {
public:
    virtual ~IOwnerWindow() = default;

    // MessageBoxW owned by the window: the button the user chose. Once the run has been
    // cancelled it shows nothing and answers IDCANCEL.
    virtual int ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) = 0;
    // The window's handle, as the owner of a launched program; nullptr once the run has been
    // cancelled.
    virtual HWND GetSafeHwnd() = 0;
    // Windows' own prompt for the login the system's proxy asked for (InternetErrorDlg for
    // ERROR_INTERNET_INCORRECT_PASSWORD) on a request that got 407, owned by the window. The
    // prompt puts what the user typed on the request. True when the user gave a login; false on
    // Cancel, and at once once the run has been cancelled.
    virtual bool AskForProxyLogin(HINTERNET request) = 0;
};
