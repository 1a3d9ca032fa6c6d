/*
 * Implements CFile over a Win32 handle, and CFileException, which turns a system error code into a
 * cause and a readable message. Each failing call reads GetLastError and throws a heap
 * CFileException carrying the cause, the code and the file name. Open maps the framework's access,
 * share and create flags onto CreateFileW arguments, and the throwing constructor is built on
 * Open. The stored file name lets every later error name the file.
 */
#include "framework/File.h"

int CFileException::OsErrorToCause(LONG osError)
{
    // Codes not listed become genericException; only ERROR_SUCCESS maps to none.
    switch (osError) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME: case ERROR_INVALID_DRIVE:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_CANNOT_MAKE: return directoryFull;
    case ERROR_SEEK: case ERROR_NEGATIVE_SEEK: return badSeek;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_HANDLE_DISK_FULL: case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
    }
}

BOOL CFileException::GetErrorMessage(LPWSTR buffer, UINT capacity, PUINT helpContext) const
{
    if (helpContext) *helpContext = 0;
    const wchar_t* name = m_strFileName.IsEmpty() ? L"an unnamed file" : m_strFileName.GetString();
    CString text;
    switch (m_cause) {
    case fileNotFound: text.Format(L"%s was not found.", name); break;
    case badPath: text.Format(L"%s contains an incorrect path.", name); break;
    case tooManyOpenFiles: text.Format(L"Could not open %s because there are too many open files.", name); break;
    case accessDenied: text.Format(L"Access to %s was denied.", name); break;
    case sharingViolation: text.Format(L"Sharing violation while accessing %s.", name); break;
    case diskFull: text.Format(L"There is not enough space on the disk for %s.", name); break;
    default: text.Format(L"An error occurred while accessing %s.", name); break;
    }
    const CString system = AfxFormatSystemMessage(static_cast<DWORD>(m_lOsError));
    // The system text is appended only for a nonzero code that the system can describe.
    if (m_lOsError != 0 && !system.IsEmpty()) text += L" " + system;
    CopyMessage(text, buffer, capacity);
    return TRUE;
}

void AfxThrowFileException(int cause, LONG osError, LPCWSTR fileName)
{
    // It is thrown as a CException pointer so that handlers catching the base pointer type receive
    // it.
    throw static_cast<CException*>(new CFileException(cause, osError, fileName));
}

CFile::CFile(LPCWSTR fileName, UINT openFlags)
{
    // Open overwrites the code, cause and name only on failure.
    CFileException error(CFileException::none, 0, fileName);
    if (!Open(fileName, openFlags, &error))
        AfxThrowFileException(error.m_cause, error.m_lOsError, fileName);
}

CFile::~CFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
}

BOOL CFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error)
{
    // Any handle already held is closed first, and that Close throws if CloseHandle fails.
    if (m_hFile != INVALID_HANDLE_VALUE) Close();
    m_strFileName = fileName;

    DWORD access = GENERIC_READ;
    // The low two bits choose the access: 0 is read, 1 write and 2 read-write; 3 falls back to
    // read.
    switch (openFlags & 3) {
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Bits 0x70 choose the sharing; shareCompat (0), shareDenyNone (0x40) and any unlisted value
    // keep both read and write sharing.
    switch (openFlags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    default: break;
    }
    DWORD disposition = OPEN_EXISTING;
    // With modeCreate alone an existing file is truncated; adding modeNoTruncate keeps its
    // contents. Without modeCreate the file must already exist.
    if (openFlags & modeCreate)
        disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    m_hFile = ::CreateFileW(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (error) {
            error->m_lOsError = static_cast<LONG>(::GetLastError());
            error->m_cause = CFileException::OsErrorToCause(error->m_lOsError);
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    return TRUE;
}

void CFile::Attach(HANDLE file, LPCWSTR fileName)
{
    if (m_hFile != INVALID_HANDLE_VALUE) Close();
    m_hFile = file;
    m_strFileName = fileName;
}

UINT CFile::Read(void* buffer, UINT count)
{
    DWORD read = 0;
    // At end of file ReadFile succeeds and reads 0 bytes, so the caller sees 0 and no exception.
    if (!::ReadFile(m_hFile, buffer, count, &read, nullptr)) ThrowLastError();
    return read;
}

void CFile::Write(const void* buffer, UINT count)
{
    DWORD written = 0;
    if (!::WriteFile(m_hFile, buffer, count, &written, nullptr)) ThrowLastError();
    // A write that succeeds but writes fewer bytes than asked is reported as a full disk.
    if (written != count) AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

uint64_t CFile::GetLength() const
{
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(m_hFile, &size)) ThrowLastError();
    return static_cast<uint64_t>(size.QuadPart);
}

void CFile::SetLength(uint64_t length)
{
    LARGE_INTEGER position = {};
    position.QuadPart = static_cast<LONGLONG>(length);
    // The pointer is moved to length before SetEndOfFile, and it stays at that new end afterwards.
    if (!::SetFilePointerEx(m_hFile, position, nullptr, FILE_BEGIN) || !::SetEndOfFile(m_hFile)) ThrowLastError();
}

void CFile::SeekToBegin()
{
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(m_hFile, start, nullptr, FILE_BEGIN)) ThrowLastError();
}

void CFile::Close()
{
    if (m_hFile == INVALID_HANDLE_VALUE) return;
    const BOOL closed = ::CloseHandle(m_hFile);
    // The handle is cleared before throwing, so the destructor never closes it a second time.
    m_hFile = INVALID_HANDLE_VALUE;
    if (!closed) ThrowLastError();
}

void CFile::ThrowLastError() const
{
    const LONG error = static_cast<LONG>(::GetLastError());
    AfxThrowFileException(CFileException::OsErrorToCause(error), error, m_strFileName);
}
