#include "prerequisites/PackageIntegrity.h"

#include "PackagePins.h"
#include "services/CryptHash.h"
#include "services/InstallerException.h"

#include <cwchar>

bool IsPinnedPackage(LPCWSTR fileName, const void* data, size_t length)
{
    for (const PackagePin& pin : kPackagePins) {
        if (std::wcscmp(pin.fileName, fileName) != 0) continue;
        CString hash;
        if (!ComputeSha256Hex(data, length, hash)) ThrowInstallerException(L"Can not compute the package's hash.");
        return hash == pin.sha256;
    }
    return false;
}
