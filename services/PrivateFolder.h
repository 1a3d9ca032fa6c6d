// A folder of the installer's own for one piece of work: a prerequisite package, or the
// ClickOnce mirror. When the installer runs elevated, a program of the user must not be able
// to steer what it writes or runs there:
// - the folder's name is new: 16 hexadecimal digits from the system's random generator, and
//   the folder is created by this very call (a name that exists already is never taken);
// - a package's folder lies in %SystemRoot%\Temp when elevated, out of reach of the user's
//   TMP variable; everything else in the temporary folder;
// - when elevated its access list is set as it is created and protected from inheritance:
//   Administrators and SYSTEM, and the user may read the mirror (which the ClickOnce engine
//   reads);
// - the folder and every folder below it are held open without FILE_SHARE_DELETE while the
//   object lives, so none of them can be renamed or replaced; and every folder and file below
//   is created new, relative to its parent's held handle, so that a folder swapped for a link
//   after its creation still receives what is written into it, and nothing lands elsewhere.
#pragma once

#include "framework/Handle.h"
#include "framework/String.h"

#include <mutex>
#include <vector>

enum class PrivateFolderUse {
    Package,   // a prerequisite package, and what it unpacks into its temporary folder
    Mirror,    // the ClickOnce mirror, left for the engine
};

class CPrivateFolder {
public:
    // Creates the folder; throws CFileException naming it when it cannot be made.
    explicit CPrivateFolder(PrivateFolderUse use);
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    // The folder's full path, ending in a backslash.
    const CString& GetPath() const { return m_strPath; }

    // Creates each folder along relativePath ("a\b", "/" separates too) that this object has
    // not created yet, each one new and held. A folder that exists already (a link put in its
    // place, say) or cannot be made throws CFileException naming it.
    void CreateFolder(const CString& relativePath);

    // Creates a new file below, in the folder itself or one that CreateFolder made, open for
    // writing and sharing nothing; the caller closes the handle. Throws CFileException naming
    // the file, also when it exists already.
    HANDLE CreateNewFile(const CString& relativePath);
    // Opens a file below for reading, sharing read access only: nobody may write, rename or
    // delete it while the handle is open. Throws CFileException naming the file.
    HANDLE OpenForReading(const CString& relativePath);
    // Removes a file below (a link is removed, not followed); false when it cannot be.
    bool DeleteFile(const CString& relativePath);

    // Lets go of the folders and removes the folder with everything in it. Best effort: what
    // cannot be removed stays.
    void RemoveAll();

private:
    struct HeldFolder {
        CString relativePath;   // "" for the folder itself, else without separators at its ends
        CHandle handle;
    };

    // The held folder of a file's relative path, and the file's own name; throws CFileException.
    HANDLE ParentOf(const CString& relativePath, CString& name);
    HANDLE FindFolder(const CString& relativePath) const;

    CString m_strPath;
    std::vector<HeldFolder> m_folders;   // outer folders first
    std::mutex m_lock;
};

// The access list a private folder gets when the installer runs elevated, as a security
// descriptor in the form the system's own functions take; null when it cannot be made.
class CPrivateFolderSecurity {
public:
    explicit CPrivateFolderSecurity(PrivateFolderUse use);
    ~CPrivateFolderSecurity();
    CPrivateFolderSecurity(const CPrivateFolderSecurity&) = delete;
    CPrivateFolderSecurity& operator=(const CPrivateFolderSecurity&) = delete;

    PSECURITY_DESCRIPTOR Descriptor() const { return m_pDescriptor; }

private:
    PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
};
