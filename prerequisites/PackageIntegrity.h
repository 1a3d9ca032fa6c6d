// The packages this installer was built for: a SHA-256 for each package file name (the last
// part of its URL), fixed at build time. A package that does not match its pin, or has none,
// is never run.
#pragma once

#include "framework/String.h"

// True when the file open behind the handle holds exactly the package pinned under fileName.
bool IsPinnedPackage(LPCWSTR fileName, HANDLE file);
