/*
 * Reads the Windows version, processor and memory through Platform, builds the description that is
 * reported and handed back, and throws for an obsolete version or too little memory. The version
 * code is computed first because it decides both which system-information query runs and how
 * EditionName names the edition. The version event is sent before the version check, and the
 * memory event before the memory check. Both values are therefore reported even for a computer
 * that is refused.
 */
#include "workflow/SystemRequirements.h"

#include "platform/Platform.h"
#include "services/InstallerException.h"
#include "services/ProductNames.h"

#include <cmath>

namespace {

const double kMinimumVersionCode = 51.0;
const unsigned kMinimumMemoryMiB = 400;
const wchar_t kMinimumWindowsName[] = L"Windows XP";

CString EditionName(const OSVERSIONINFOEXW& version, const SYSTEM_INFO& system, int versionCode)
{
    const bool workstation = version.wProductType == VER_NT_WORKSTATION;
    switch (versionCode) {
    case 50: return L"Windows 2000";
    case 51: return L"Windows XP";
    case 52:
        // Version 5.2 covers several products. A workstation on an AMD64 processor is the XP x64
        // edition; otherwise the Home Server suite flag is checked, and the SM_SERVERR2 metric
        // tells Server 2003 from its R2.
        if (workstation && system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
            return L"Windows XP Professional x64 Edition";
        if (version.wSuiteMask & VER_SUITE_WH_SERVER) return L"Windows Home Server";
        if (Platform().QuerySystemMetrics(SM_SERVERR2) == 0) return L"Windows Server 2003";
        return L"Windows Server 2003 R2";
    case 60: return workstation ? L"Windows Vista" : L"Windows Server 2008";
    case 61: return workstation ? L"Windows 7" : L"Windows Server 2008 R2";
    default: {
        CString name;
        // Any other code is named by its numbers, so major 6 and minor 2 give "Windows 6.2".
        name.Format(L"Windows %d.%d", version.dwMajorVersion, version.dwMinorVersion);
        return name;
    }
    }
}

const wchar_t* ProcessorSuffix(WORD architecture)
{
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return L" x86";
    case PROCESSOR_ARCHITECTURE_IA64:
    // Itanium is reported with the same " x64" suffix as AMD64.
    case PROCESSOR_ARCHITECTURE_AMD64: return L" x64";
    default: return L" [Unknown Processor]";
    }
}

// Total physical memory in MiB, rounded up after passing through single precision, so that
// a computer a few bytes short of a whole number still counts as having it.
unsigned MemoryMiB(const MEMORYSTATUSEX& memory)
{
    const float mebibytes = static_cast<float>(static_cast<double>(memory.ullTotalPhys) * (1.0 / 1048576.0));
    // Example: 4 KiB short of 400 MiB is 419,426,304 bytes, or 399.99609375 MiB, which rounds up
    // to 400 and passes the memory check.
    return static_cast<unsigned>(std::ceil(mebibytes));
}

}  // namespace

void CheckSystemRequirements(IInstallerUi& ui, int& versionCode, CString& description)
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!Platform().QueryVersion(version)) ThrowInstallerException(L"Can not get Windows version.");
    // Major 6 and minor 1 give 61; Windows 2000 gives 50.
    versionCode = static_cast<int>(version.dwMajorVersion * 10 + version.dwMinorVersion);

    SYSTEM_INFO system = {};
    // Only codes of 50 or below take the plain query; every later version takes the native one.
    if (versionCode > 50)
        Platform().QueryNativeSystemInfo(system);
    else
        Platform().QuerySystemInfo(system);

    description = EditionName(version, system, versionCode);
    description += ProcessorSuffix(system.wProcessorArchitecture);
    description.AppendFormat(L" (%d cores)", static_cast<int>(system.dwNumberOfProcessors));
    // The service pack is appended only when its major number is nonzero, giving for example
    // "Windows 7 x64 (4 cores) Service Pack 1.0".
    if (version.wServicePackMajor != 0)
        description.AppendFormat(L" Service Pack %d.%d", version.wServicePackMajor, version.wServicePackMinor);
    ui.SendEvent(L"Windows Version", description);

    // The ceiling of 51.0 is 51, so code 50 and below are refused and XP (51) passes.
    if (versionCode < static_cast<int>(std::ceil(kMinimumVersionCode))) {
        CString message;
        message.Format(L"Can not install %s %s on this computer, because its Windows version is obsolete. "
                       L"%s %s requires %s or newer. Update your Windows to newer version or install %s %s on "
                       L"another computer.",
                       kCompanyName, kProductName, kCompanyName, kProductName, kMinimumWindowsName, kCompanyName,
                       kProductName);
        ThrowInstallerException(message);
    }

    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    if (!Platform().QueryMemoryStatus(memory)) ThrowInstallerException(L"Can not get physical memory amount.");
    const unsigned memoryMiB = MemoryMiB(memory);
    CString amount;
    amount.Format(L"%d M", memoryMiB);
    ui.SendEvent(L"Memory Amount", amount);

    if (memoryMiB < kMinimumMemoryMiB) {
        CString message;
        message.Format(L"Can not install %s %s on this computer, because it has not enough memory. %s %s requires "
                       L"%d M of memory. Add more memory to your computer or install %s %s on another one.",
                       kCompanyName, kProductName, kCompanyName, kProductName, kMinimumMemoryMiB, kCompanyName,
                       kProductName);
        ThrowInstallerException(message);
    }
}
