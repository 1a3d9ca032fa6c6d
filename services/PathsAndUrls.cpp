#include "services/PathsAndUrls.h"

#include "platform/Platform.h"
#include "framework/File.h"
#include "services/InstallerException.h"

#include <shlwapi.h>

#include <cstdint>
#include <vector>

namespace {

// Puts the process's current directory back when it goes out of scope.
class CCurrentDirectoryRestorer {
public:
    CCurrentDirectoryRestorer()
    {
        const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
        m_saved.resize(size + 1);
        ::GetCurrentDirectoryW(static_cast<DWORD>(m_saved.size()), m_saved.data());
    }
    ~CCurrentDirectoryRestorer() { ::SetCurrentDirectoryW(m_saved.data()); }
    CCurrentDirectoryRestorer(const CCurrentDirectoryRestorer&) = delete;
    CCurrentDirectoryRestorer& operator=(const CCurrentDirectoryRestorer&) = delete;

private:
    std::vector<wchar_t> m_saved;
};

CString FolderNameFor(uint32_t stamp)
{
    CString name;
    name.Format(L"%016X", stamp);
    return name;
}

}  // namespace

void GetUniqueTempFolderPath(CString& path)
{
    const CCurrentDirectoryRestorer restorer;
    wchar_t tempFolder[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, tempFolder);
    // Bare names are then tested inside the temporary folder.
    ::SetCurrentDirectoryW(tempFolder);

    // The low 32 bits of the time; a taken name (another installer started in the same
    // second) moves on to the next second's name.
    auto stamp = static_cast<uint32_t>(Platform().CurrentTime());
    CString name = FolderNameFor(stamp);
    while (::PathFileExistsW(name)) name = FolderNameFor(++stamp);

    path = CString(tempFolder) + name + L"\\";
}

void GetFileNameFromUrl(LPCWSTR url, CString& fileName)
{
    const CString text(url);
    const int slash = text.ReverseFind(L'/');
    if (slash < 0) ThrowInstallerException(L"Invalid URL.");
    fileName = text.Mid(slash + 1);
}

void SplitString(CString text, LPCWSTR delimiters, CStringArray& tokens)
{
    int position = 0;
    for (;;) {
        const CString token = text.Tokenize(delimiters, position);
        if (position < 0) break;
        tokens.Add(token);
    }
}

void CreateFolderPath(const CString& path)
{
    for (int i = 1; i <= path.GetLength(); ++i) {
        const bool atSeparator = i == path.GetLength() || path[i] == L'\\' || path[i] == L'/';
        if (!atSeparator || path[i - 1] == L'\\' || path[i - 1] == L'/' || path[i - 1] == L':') continue;
        const CString folder = path.Left(i);
        if (::CreateDirectoryW(folder, nullptr)) continue;
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;   // there already
        // A folder the system will not let us look at (a drive's root, a share's name) is left to
        // the files below it; any other failure is this folder's own.
        if (error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH) continue;
        AfxThrowFileException(CFileException::OsErrorToCause(static_cast<LONG>(error)), static_cast<LONG>(error), folder);
    }
}
