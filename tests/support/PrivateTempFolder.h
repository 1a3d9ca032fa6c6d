// A fresh folder that TMP and TEMP name for its scope, so that whatever the code under test
// puts into "the temporary folder" is this test's alone (test processes run side by side).
// At the end of the scope the two variables are put back and the folder is removed.
#pragma once

#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

#include <string>
#include <vector>

class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    // The folder's path, without a final backslash.
    const std::wstring& Path() const { return m_folder.Path(); }
    std::wstring File(const std::wstring& name) const { return m_folder.File(name); }
    // Names of the files and folders in the folder.
    std::vector<std::wstring> Entries() const;

private:
    TemporaryFolder m_folder;   // removed last
    ScopedEnvironmentVariable m_tmp;
    ScopedEnvironmentVariable m_temp;
};
