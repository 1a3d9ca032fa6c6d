// The system's own folders, asked of the system itself: never taken from the environment
// (%SystemRoot%, %windir%), which any program of the user can change.
#pragma once

#include "framework/String.h"

// System32 (GetSystemDirectoryW), without a closing backslash; empty when it cannot be had.
CString GetSystemFolder();

// The Windows folder (GetSystemWindowsDirectoryW: the system's, not a Terminal Services
// user's own), without a closing backslash; empty when it cannot be had.
CString GetWindowsFolder();
