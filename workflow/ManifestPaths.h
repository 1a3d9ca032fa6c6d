// Relative paths taken from the ClickOnce manifests. The manifests arrive over plain HTTP,
// so a path that could lead out of the mirror folder, or that Windows would read as something
// other than a plain file name, is refused before anything is written.
#pragma once

#include "framework/String.h"

// True only for a relative path of plain names, separated by "\" or "/": not empty, no
// leading separator, no drive, colon or stream, no "." or ".." segment (also written with
// percent escapes, as a server would read it), no segment ending in a dot or a space (which
// Windows drops), no device name (CON, NUL, COM1, "nul.txt" and the like), and no control
// character or < > " | ? *.
bool IsSafeRelativePath(const CString& path);

// Throws "Can not install Kelvara Lantern Rise, because its manifest names an unsafe path..."
// for a path that is not safe.
void RequireSafeRelativePath(const CString& path);

// Throws "...names a path that is too long..." when folder + path does not fit the system's
// path limit.
void RequireFittingPath(const CString& folder, const CString& path);
