// Small path and URL operations for mirroring a deployment into a working folder.
#pragma once

#include "framework/Array.h"
#include "framework/String.h"

using CStringArray = CArray<CString, const CString&>;

// Full path (ending in a backslash) of a folder in the temporary folder that does not exist
// yet, named after the current time. Does not create it; leaves the current directory as it was.
void GetUniqueTempFolderPath(CString& path);

// The text after the URL's last "/"; throws "Invalid URL." when there is none.
void GetFileNameFromUrl(LPCWSTR url, CString& fileName);

// Appends the non-empty tokens of text between any of the delimiter characters.
void SplitString(CString text, LPCWSTR delimiters, CStringArray& tokens);

// Creates each folder along path that does not exist yet, outermost first; path is absolute or
// relative to the current folder, with "\" or "/" between folders. A folder that cannot be
// made throws CFileException with the system's reason (access denied, disk full...), so that
// the user learns why rather than that a file's path was not found later.
void CreateFolderPath(const CString& path);
