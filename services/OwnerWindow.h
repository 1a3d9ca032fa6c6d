// The window that owns what a step shows or starts: its message boxes and the programs it
// launches. Once the run has been cancelled nothing may appear any more.
#pragma once

#include "framework/Afx.h"

class IOwnerWindow {
public:
    virtual ~IOwnerWindow() = default;

    // MessageBoxW owned by the window: the button the user chose. Once the run has been
    // cancelled it shows nothing and answers IDCANCEL.
    virtual int ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) = 0;
    // The window's handle, as the owner of a launched program; nullptr once the run has been
    // cancelled.
    virtual HWND GetSafeHwnd() = 0;
};
