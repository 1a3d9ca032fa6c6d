/*
 * Creates a randomly named working folder below the temporary folder or %SystemRoot%\Temp, then
 * creates every subfolder and file through NT calls relative to a handle held on its parent. The
 * constructor makes the root and records it as the first held folder. CreateFolder adds held
 * subfolders, and ParentOf resolves a file's path only through those held folders for
 * CreateNewFile, OpenForReading and DeleteFile. m_lock guards the held list, which only grows
 * until RemoveAll closes the handles, inner ones first, and deletes the tree by path.
 */
#include "services/PrivateFolder.h"

#include "framework/File.h"
#include "framework/SystemDlls.h"
#include "framework/SystemFolders.h"
#include "services/AdministratorRights.h"
#include "services/CryptHash.h"
#include "services/InstallerException.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <memory>

namespace {

// Names tried before a run of collisions is given up and thrown.
constexpr int kNameAttempts = 16;
constexpr int kRandomNameBytes = 8;   // 16 hexadecimal digits

// Held folders: enough to create entries below them and to list them; read access only, so
// that whoever opens the folder for reading (a started program taking it as its working
// folder) is not refused.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
// Without FILE_SHARE_DELETE, nobody else can open a held folder for deletion, so it cannot be
// renamed, removed or swapped while its handle is open.
constexpr ULONG kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;   // never FILE_SHARE_DELETE

// Maps the Win32 error to a CFileException cause and throws it with the path, so callers see which
// file or folder failed.
[[noreturn]] void ThrowFileError(DWORD error, const CString& path)
{
    AfxThrowFileException(CFileException::OsErrorToCause(static_cast<LONG>(error)), static_cast<LONG>(error), path);
}

DWORD ErrorOf(NTSTATUS status)
{
    // A status that converts to 0 becomes ERROR_GEN_FAILURE, so a failure is never passed on as
    // success.
    const ULONG error = LateBound::RtlNtStatusToDosError(status);
    return error ? error : ERROR_GEN_FAILURE;
}

// NtCreateFile of name relative to the folder handle; the handle, or null with status set.
HANDLE CreateRelative(HANDLE folder, const CString& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                      ULONG options, PSECURITY_DESCRIPTOR security, NTSTATUS& status)
{
    // UNICODE_STRING lengths count bytes, not characters, and need no terminator; with the folder
    // handle as root directory, the name is looked up inside that folder.
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.GetString());
    objectName.Length = static_cast<USHORT>(name.GetLength() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, folder, security);
    IO_STATUS_BLOCK io = {};
    HANDLE handle = nullptr;
    // FILE_SYNCHRONOUS_IO_NONALERT makes the handle usable with ordinary synchronous reads and
    // writes; it needs the SYNCHRONIZE access that every caller passes.
    status = LateBound::NtCreateFile(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, sharing,
                                     disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status >= 0 && handle) return handle;
    // Callers test only the handle, and ErrorOf must still see a failure here.
    if (status >= 0) status = static_cast<NTSTATUS>(0xC0000001L);   // STATUS_UNSUCCESSFUL: no native API
    return nullptr;
}

// "a/b\c\" as "a\b\c".
CString Normalized(CString path)
{
    // ParentOf splits at the last backslash, so the ends are trimmed here; "\" and "" both become
    // "", which stands for the folder itself.
    path.Replace(L'/', L'\\');
    int first = 0, end = path.GetLength();
    while (first < end && path[first] == L'\\') ++first;
    while (end > first && path[end - 1] == L'\\') --end;
    return path.Mid(first, end - first);
}

// The base folder, ending in a backslash: %SystemRoot%\Temp for a package when elevated (the
// user's TMP variable cannot move it), the temporary folder otherwise.
CString BaseFolder(PrivateFolderUse use, bool elevated)
{
    // For a mirror, or when not elevated, the user's temporary folder is used.
    if (use == PrivateFolderUse::Package && elevated) {
        const CString windows = GetWindowsFolder();
        if (windows.IsEmpty()) ThrowFileError(ERROR_BAD_PATHNAME, L"%SystemRoot%\\Temp");
        return windows + L"\\Temp\\";
    }
    wchar_t folder[MAX_PATH + 1] = {};
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small, so a result over MAX_PATH means the path did not fit; the path it writes ends
    // in a backslash.
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) ThrowFileError(ERROR_BAD_PATHNAME, L"%TEMP%");
    return CString(folder);
}

CString RandomFolderName()
{
    // 8 random bytes give the 16 hexadecimal digits of the name; without random bytes no name is
    // made at all.
    BYTE bytes[kRandomNameBytes];
    if (!::RtlGenRandom(bytes, sizeof(bytes))) ThrowInstallerException(L"Can not generate random bytes.");
    return HexText(bytes, sizeof(bytes), true);
}

// The process token's user, as a SID string; empty when it cannot be had.
CString TokenUserText()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return CString();
    const CHandle owner(token);
    // TOKEN_USER plus the largest SID fits any answer, so one call suffices;
    // ConvertSidToStringSidW allocates the text, which is copied and then given back with
    // LocalFree.
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    LPWSTR text = nullptr;
    if (!::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text))
        return CString();
    const CString user(text);
    ::LocalFree(text);
    return user;
}

// Removes path (a folder, ending without a backslash) and all below it; a link is removed,
// never followed.
void RemoveTree(const CString& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(path + L"\\*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const CString name(found.cFileName);
            if (name == L"." || name == L"..") continue;
            const CString entry = path + L"\\" + name;
            const DWORD attributes = found.dwFileAttributes;
            // DeleteFileW and RemoveDirectoryW refuse read-only entries, so the attribute is
            // cleared first.
            if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(entry, attributes & ~FILE_ATTRIBUTE_READONLY);
            // A folder link is removed with RemoveDirectoryW, which deletes the link itself, and
            // is never recursed into; failures are ignored, and the final RemoveDirectoryW then
            // fails while anything remains.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                ::DeleteFileW(entry);
            else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                ::RemoveDirectoryW(entry);
            else
                RemoveTree(entry);
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path);
}

}  // namespace

CPrivateFolderSecurity::CPrivateFolderSecurity(PrivateFolderUse use)
{
    // Protected from inheritance; full control for Administrators and SYSTEM, inherited by
    // everything below; for the mirror, the user may read and list.
    CString rules = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    // For the mirror the user's SID is needed; when it cannot be read the constructor returns with
    // no descriptor, which CPrivateFolder refuses rather than making the folder without the user's
    // rule.
    if (use == PrivateFolderUse::Mirror) {
        const CString user = TokenUserText();
        if (user.IsEmpty()) return;
        // FRFX grants read and execute, inherited like the rules above; a failed conversion leaves
        // m_pDescriptor null as well.
        rules += L"(A;OICI;FRFX;;;" + user + L")";
    }
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules, SDDL_REVISION_1, &m_pDescriptor, nullptr);
}

CPrivateFolderSecurity::~CPrivateFolderSecurity()
{
    // The descriptor was allocated by ConvertStringSecurityDescriptorToSecurityDescriptorW, so it
    // is given back with LocalFree.
    if (m_pDescriptor) ::LocalFree(m_pDescriptor);
}

CPrivateFolder::CPrivateFolder(PrivateFolderUse use)
{
    const bool elevated = RunsElevated();
    const CString base = BaseFolder(use, elevated);
    // The base is opened only to traverse and shares everything, so other users of the temporary
    // folder are not hindered; its handle roots the relative create and is closed when the
    // constructor ends.
    const HANDLE opened = ::CreateFileW(base, FILE_TRAVERSE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) ThrowFileError(::GetLastError(), base);
    const CHandle baseFolder(opened);

    std::unique_ptr<CPrivateFolderSecurity> security;
    // When not elevated no descriptor is given, and the new folder takes its access list by
    // inheritance from the base.
    if (elevated) {
        security = std::make_unique<CPrivateFolderSecurity>(use);
        if (!security->Descriptor()) ThrowInstallerException(L"Can not build the access rules of a working folder.");
    }
    // Each attempt uses a fresh random name with FILE_CREATE, which fails rather than open an
    // existing entry; after 16 collisions, or on any other error, the constructor throws.
    for (int attempt = 1;; ++attempt) {
        const CString name = RandomFolderName();
        NTSTATUS status = 0;
        const HANDLE folder = CreateRelative(baseFolder, name, kFolderAccess, kFolderSharing, FILE_CREATE,
                                             FILE_DIRECTORY_FILE, security ? security->Descriptor() : nullptr, status);
        if (folder) {
            // The root goes first in m_folders with an empty relative path, which FindFolder
            // matches for files directly in the folder.
            m_strPath = base + name + L"\\";
            m_folders.push_back(HeldFolder{CString(), CHandle(folder)});
            return;
        }
        // A name taken already, by chance or by a planted folder: another one.
        if (ErrorOf(status) != ERROR_ALREADY_EXISTS || attempt == kNameAttempts) ThrowFileError(ErrorOf(status), base + name);
    }
}

// Linear, case-insensitive search, matching OBJ_CASE_INSENSITIVE in the create; callers hold
// m_lock.
HANDLE CPrivateFolder::FindFolder(const CString& relativePath) const
{
    for (const HeldFolder& folder : m_folders)
        if (folder.relativePath.CompareNoCase(relativePath) == 0) return folder.handle;
    return nullptr;
}

void CPrivateFolder::CreateFolder(const CString& relativePath)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    const CString path = Normalized(relativePath);
    CString made;
    int position = 0;
    // Tokenize skips empty parts; for "a\b" the first step creates "a" inside the root, the second
    // "a\b" inside the handle of "a".
    for (CString name = path.Tokenize(L"\\", position); position >= 0; name = path.Tokenize(L"\\", position)) {
        // The parent is always held here: either the root, or the previous step's path, which was
        // found or just added.
        const HANDLE parent = FindFolder(made);
        made += (made.IsEmpty() ? L"" : L"\\") + name;
        if (FindFolder(made)) continue;
        NTSTATUS status = 0;
        const HANDLE folder = CreateRelative(parent, name, kFolderAccess, kFolderSharing, FILE_CREATE,
                                             FILE_DIRECTORY_FILE, nullptr, status);
        // A failure throws after the earlier folders of the path were made; they stay held.
        if (!folder) ThrowFileError(ErrorOf(status), m_strPath + made);
        m_folders.push_back(HeldFolder{made, CHandle(folder)});
    }
}

HANDLE CPrivateFolder::ParentOf(const CString& relativePath, CString& name)
{
    // For "a/b/f.txt" the path is "a\b\f.txt", the name "f.txt" and the parent "a\b"; for "f.txt"
    // the separator is -1 and the parent is the root.
    const CString path = Normalized(relativePath);
    const int separator = path.ReverseFind(L'\\');
    name = path.Mid(separator + 1);
    const std::lock_guard<std::mutex> guard(m_lock);
    const HANDLE parent = FindFolder(separator < 0 ? CString() : path.Left(separator));
    // Only folders this object made and holds: a path through anything else is refused.
    if (!parent || name.IsEmpty()) ThrowFileError(ERROR_PATH_NOT_FOUND, m_strPath + path);
    return parent;
}

HANDLE CPrivateFolder::CreateNewFile(const CString& relativePath)
{
    CString name;
    const HANDLE parent = ParentOf(relativePath, name);
    NTSTATUS status = 0;
    // Sharing 0 keeps anyone else from opening the file while it is written; FILE_CREATE fails
    // when the name exists, so an existing file or link is never written through.
    const HANDLE file = CreateRelative(parent, name, GENERIC_WRITE | SYNCHRONIZE, 0, FILE_CREATE,
                                       FILE_NON_DIRECTORY_FILE, nullptr, status);
    if (!file) ThrowFileError(ErrorOf(status), m_strPath + Normalized(relativePath));
    return file;
}

HANDLE CPrivateFolder::OpenForReading(const CString& relativePath)
{
    CString name;
    const HANDLE parent = ParentOf(relativePath, name);
    NTSTATUS status = 0;
    // FILE_OPEN opens only an existing entry, and FILE_NON_DIRECTORY_FILE refuses a folder of that
    // name.
    const HANDLE file = CreateRelative(parent, name, GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN,
                                       FILE_NON_DIRECTORY_FILE, nullptr, status);
    if (!file) ThrowFileError(ErrorOf(status), m_strPath + Normalized(relativePath));
    return file;
}

bool CPrivateFolder::DeleteFile(const CString& relativePath)
{
    try {
        CString name;
        const HANDLE parent = ParentOf(relativePath, name);
        NTSTATUS status = 0;
        // FILE_OPEN_REPARSE_POINT opens a link itself, and FILE_DELETE_ON_CLOSE removes the file
        // when the handle closes at the end of this scope; an open handle from OpenForReading,
        // which does not share delete access, makes this open fail and the result false.
        const CHandle file(CreateRelative(parent, name, DELETE | SYNCHRONIZE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                          FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT,
                                          nullptr, status));
        return file.m_h != nullptr;   // gone as the handle closes
    } catch (CException* e) {
        // ParentOf throws for paths outside the held folders; that is reported as false too.
        e->Delete();
        return false;
    }
}

void CPrivateFolder::RemoveAll()
{
    {
        // The handles are closed first: while they are open without delete sharing, the folders
        // cannot be removed.
        const std::lock_guard<std::mutex> guard(m_lock);
        while (!m_folders.empty()) m_folders.pop_back();   // inner folders first
    }
    if (m_strPath.IsEmpty()) return;
    // The trailing backslash is dropped, since RemoveTree appends its own separators.
    const CString folder = m_strPath.Left(m_strPath.GetLength() - 1);
    // A program that has just ended may keep its image file a moment longer.
    for (int attempt = 0; attempt < 20 && ::GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES; ++attempt) {
        // Up to 20 passes, 50 ms apart after the first, about one second in all, ending as soon as
        // the folder is gone.
        if (attempt > 0) ::Sleep(50);
        RemoveTree(folder);
    }
}
