// Internet Explorer: present whenever the registry names an installed version; when missing,
// the package is chosen by the Windows edition and processor (Internet Explorer 8 for XP and
// Server 2003, 9 for Vista, Server 2008 and 7).
#pragma once

#include "prerequisites/Prerequisite.h"

class CMsIePrerequisite : public CPrerequisite {
public:
    CMsIePrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg);
    // HKLM\SOFTWARE\Microsoft\Internet Explorer has a string "Version" of at most 99 characters.
    bool IsInstalled() override;

    // The package file for a Windows description (the text the system check reported).
    static LPCWSTR PackageFor(const CString& windowsDescription);
};
