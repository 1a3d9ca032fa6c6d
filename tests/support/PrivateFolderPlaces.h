// Where the installer's private working folders must lie, worked out here from the system
// itself and not through the code under test: a new folder of 16 uppercase hexadecimal digits,
// in %SystemRoot%\Temp for an elevated package and in the temporary folder otherwise.
#pragma once

#include <string>

// %SystemRoot%\Temp as the system names it, without a closing backslash.
std::wstring WindowsTempFolder();

// 16 hexadecimal digits, the letters upper case.
bool IsPrivateFolderName(const std::wstring& name);

// The same path, case ignored.
bool SamePath(const std::wstring& a, const std::wstring& b);
