// Byte arrays and files as std::string, for comparing what the code under test received or
// wrote with what a test served.
#pragma once

#include "framework/Array.h"

#include <string>

std::string Contents(const CByteArray& data);
void CopyToByteArray(const std::string& bytes, CByteArray& data);

// The whole file; throws CFileException when it cannot be read.
std::string FileContents(const std::wstring& path);
bool Exists(const std::wstring& path);
