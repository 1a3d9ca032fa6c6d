// The packages this installer was built for: a SHA-256 for each package file name (the last
// part of its URL), fixed at build time. A package that does not match its pin, or has none,
// is never written to disk and never run.
#pragma once

#include "framework/String.h"

#include <cstddef>

// True when the bytes are exactly the package pinned under fileName.
bool IsPinnedPackage(LPCWSTR fileName, const void* data, size_t length);
