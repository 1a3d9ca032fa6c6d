// Small path and URL operations for mirroring a deployment.
#pragma once

#include "framework/Array.h"
#include "framework/String.h"

using CStringArray = CArray<CString, const CString&>;

// The text after the URL's last "/"; throws "Invalid URL." when there is none.
void GetFileNameFromUrl(LPCWSTR url, CString& fileName);

// Appends the non-empty tokens of text between any of the delimiter characters.
void SplitString(CString text, LPCWSTR delimiters, CStringArray& tokens);
