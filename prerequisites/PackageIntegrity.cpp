/*
 * Checks a package against the build-time pins: a file is hashed only when its name has a pin, and
 * it passes only when its SHA-256 text equals that pin.
 */
#include "prerequisites/PackageIntegrity.h"

#include "PackagePins.h"
#include "services/CryptHash.h"
#include "services/InstallerException.h"

#include <cwchar>

bool IsPinnedPackage(LPCWSTR fileName, HANDLE file)
{
    for (const PackagePin& pin : kPackagePins) {
        if (std::wcscmp(pin.fileName, fileName) != 0) continue;
        CString hash;
        if (!ComputeFileSha256Hex(file, hash)) ThrowInstallerException(L"Can not compute the package's hash.");
        return hash == pin.sha256;
    }
    return false;
}
