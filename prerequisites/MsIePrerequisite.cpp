#include "prerequisites/MsIePrerequisite.h"

#include "framework/RegKey.h"
#include "services/ServerAddresses.h"

#include <cwctype>

namespace {

struct PackageRow {
    LPCWSTR prefixes[5];   // descriptions beginning with any of these, ignoring case
    LPCWSTR package;
};

// Tried from top to bottom; the first row with a matching prefix gives the package.
const PackageRow kPackages[] = {
    {{L"Windows XP x86"}, L"IE8-WindowsXP-x86-ENU.exe"},
    {{L"Windows Server 2003 x86", L"Windows Server 2003 R2 x86", L"Windows Home Server x86"},
     L"IE8-WindowsServer2003-x86-ENU.exe"},
    {{L"Windows XP x64", L"Windows XP Professional x64 Edition", L"Windows Server 2003 x64",
      L"Windows Server 2003 R2 x64", L"Windows Home Server x64"},
     L"IE8-WindowsServer2003-x64-ENU.exe"},
    {{L"Windows Vista x86", L"Windows Server 2008 x86"}, L"IE9-WindowsVista-x86-enu.exe"},
    {{L"Windows Vista x64", L"Windows Server 2008 x64"}, L"IE9-WindowsVista-x64-enu.exe"},
    {{L"Windows 7 x86"}, L"IE9-Windows7-x86-enu.exe"},
    {{L"Windows 7 x64", L"Windows Server 2008 R2 x64"}, L"IE9-Windows7-x64-enu.exe"},
};
const wchar_t kDefaultPackage[] = L"IE9-Windows7-x64-enu.exe";

// The description's first characters, as many as the prefix has, equal the prefix ignoring case.
bool BeginsWith(const CString& description, LPCWSTR prefix)
{
    int i = 0;
    for (; prefix[i]; ++i) {
        if (i >= description.GetLength()) return false;
        if (std::towlower(description[i]) != std::towlower(prefix[i])) return false;
    }
    return true;
}

}  // namespace

CMsIePrerequisite::CMsIePrerequisite(LPCWSTR windowsDescription, IOwnerWindow* parentDlg)
    : CPrerequisite(windowsDescription, parentDlg)
{
    m_strUrl = CString(kDownloadServerUrl) + L"/software/prerequisites/" +
               PackageFor(m_strWindowsDescription);
    m_strName = L"Internet Explorer";
}

LPCWSTR CMsIePrerequisite::PackageFor(const CString& windowsDescription)
{
    for (const PackageRow& row : kPackages)
        for (LPCWSTR prefix : row.prefixes)
            if (prefix && BeginsWith(windowsDescription, prefix)) return row.package;
    return kDefaultPackage;
}

bool CMsIePrerequisite::IsInstalled()
{
    CRegKey key;
    if (key.OpenPath(HKEY_LOCAL_MACHINE, {L"SOFTWARE", L"Microsoft", L"Internet Explorer"}) != ERROR_SUCCESS)
        return false;

    wchar_t version[100] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(version);
    if (::RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &bytes) != ERROR_SUCCESS)
        return false;   // missing, or longer than the buffer
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // Any version counts; the text only has to be a proper string.
    return bytes == 0 || (bytes % sizeof(wchar_t) == 0 && version[bytes / sizeof(wchar_t) - 1] == L'\0');
}
