// Byte arrays and files as std::string, for comparing what the code under test received or
// wrote with what a test served.
#pragma once

#include "framework/Array.h"

#include <string>

std::string Contents(const CByteArray& data);
// The bytes as a byte array, as the code under test takes what arrived.
CByteArray ToByteArray(const std::string& bytes);

// The whole file; throws CFileException when it cannot be read.
std::string FileContents(const std::wstring& path);
bool Exists(const std::wstring& path);
