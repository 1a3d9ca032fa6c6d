/*
 * Helpers for tests of CHttpFile responses: ReadToEnd appends chunks until Read returns 0, and
 * FailureMessage turns a thrown framework exception into its GetErrorMessage text.
 */
#include "support/HttpReading.h"

#include <vector>

std::string ReadToEnd(CHttpFile& file, UINT chunkSize)
{
    std::string body;
    std::vector<char> chunk(chunkSize);
    while (const UINT count = file.Read(chunk.data(), chunkSize)) body.append(chunk.data(), count);
    return body;
}

std::string BinaryPattern(size_t size)
{
    std::string bytes(size, '\0');
    // At i = 256 the byte is 1, not 0, so consecutive 256-byte blocks differ.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + i / 256) & 0xFF);
    return bytes;
}

std::wstring ErrorMessageOf(const CException& error)
{
    wchar_t buffer[1024] = {};
    error.GetErrorMessage(buffer, 1024);
    return buffer;
}

std::wstring FailureMessage(const std::function<void()>& step)
{
    try {
        step();
        return L"";
    } catch (CException* e) {
        CExceptionPtr guard(e);
        return ErrorMessageOf(*e);
    }
}
