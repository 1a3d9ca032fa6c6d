/*
 * Gives the base exception its default of having no message, keeps one shared out-of-memory
 * exception, and turns system error codes into text. GetReportedMessage reads any exception's
 * message through the virtual GetErrorMessage into a fixed buffer. Derived classes fill that
 * buffer with CopyMessage, which cuts the text to fit. Delete frees only heap exceptions, because
 * the shared one is built with autoDelete false.
 */
#include "framework/Exception.h"

#include <vector>

BOOL CException::GetErrorMessage(LPWSTR buffer, UINT capacity, PUINT helpContext) const
{
    if (helpContext) *helpContext = 0;
    // The buffer is terminated even though FALSE is returned, so a caller that ignores the result
    // reads an empty string.
    if (buffer && capacity > 0) *buffer = L'\0';
    return FALSE;
}

CString CException::GetReportedMessage() const
{
    std::vector<wchar_t> message(kReportedMessageCapacity);
    if (!GetErrorMessage(message.data(), kReportedMessageCapacity)) return CString();
    return CString(message.data());
}

void CException::Delete()
{
    if (m_bAutoDelete) delete this;
}

void CException::CopyMessage(const CString& text, LPWSTR buffer, UINT capacity)
{
    if (!buffer || capacity == 0) return;
    // Keeps room for the terminator: with capacity 4 and a 10-character text, 3 characters are
    // copied and the null goes at index 3.
    const UINT length = static_cast<UINT>(text.GetLength()) < capacity - 1 ? static_cast<UINT>(text.GetLength())
                                                                          : capacity - 1;
    wmemcpy(buffer, text.GetString(), length);
    buffer[length] = L'\0';
}

BOOL CMemoryException::GetErrorMessage(LPWSTR buffer, UINT capacity, PUINT helpContext) const
{
    if (helpContext) *helpContext = 0;
    CopyMessage(L"Out of memory.", buffer, capacity);
    return TRUE;
}

CException* AfxGetMemoryException()
{
    // This object is never deleted, and throwing it needs no allocation while memory is short.
    static CMemoryException shared;
    return &shared;
}

void AfxThrowMemoryException() { throw AfxGetMemoryException(); }

CString AfxFormatSystemMessage(DWORD error, HMODULE source)
{
    LPWSTR text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (source ? FORMAT_MESSAGE_FROM_HMODULE : 0) | FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD length = ::FormatMessageW(flags, source, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // When FormatMessageW fails, text stays null and length is 0, so the message is empty.
    CString message(text, static_cast<int>(length));
    if (text) ::LocalFree(text);
    // Strips the trailing CR, LF and spaces the system appends, one character per pass.
    while (!message.IsEmpty() && (message.Right(1) == L"\n" || message.Right(1) == L"\r" || message.Right(1) == L" "))
        message = message.Left(message.GetLength() - 1);
    return message;
}
