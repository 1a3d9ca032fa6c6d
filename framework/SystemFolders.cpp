#include "framework/SystemFolders.h"

namespace {

// What the function wrote into a MAX_PATH buffer, without a closing backslash (which only a
// drive's root has); empty on failure or truncation.
CString FolderFrom(UINT(WINAPI* getFolder)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = getFolder(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return CString();
    CString path(folder);
    if (path.Right(1) == L"\\") path = path.Left(path.GetLength() - 1);
    return path;
}

}  // namespace

CString GetSystemFolder() { return FolderFrom(&::GetSystemDirectoryW); }

CString GetWindowsFolder() { return FolderFrom(&::GetSystemWindowsDirectoryW); }
