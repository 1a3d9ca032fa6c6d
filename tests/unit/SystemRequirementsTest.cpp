/*
 * Runs CheckSystemRequirements against a FakePlatform whose version record, two processor records,
 * SM_SERVERR2 metric and memory status each test sets. The check's outputs are read back three
 * ways: the description and version code fixture members it writes, the events a RecordingUi
 * collects, and the failure text FailureMessage turns a throw into. The edition table fixes the
 * description format and the version code, and shows that the Windows version event always comes
 * first. Later tests cover the memory gate, and show that a failed system query ends the check
 * before the next report.
 */
#include "workflow/SystemRequirements.h"

#include "services/InstallerException.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

namespace {

// One edition: the values written into the fake platform, followed by the description and version
// code the check must produce for them.
struct WindowsCase {
    DWORD major, minor;
    BYTE productType;
    WORD suiteMask;
    WORD architecture;
    // The SM_SERVERR2 metric. It turns "Windows Server 2003" into "Windows Server 2003 R2", yet
    // the Home Server row also sets it and is still named by its suite mask.
    int serverR2;
    WORD servicePackMajor, servicePackMinor;
    DWORD processors;
    const wchar_t* description;
    // Major times ten plus minor, as the table shows: 5.1 gives 51 and 10.0 gives 100.
    int versionCode;
    bool refused;   // older than Windows XP
};

class SystemRequirementsTest : public ::testing::Test {
protected:
    // Both processor records get the same values here. The old-Windows test then sets them apart
    // to show which of the two the check reads.
    void SetWindows(const WindowsCase& c)
    {
        platform.version.dwMajorVersion = c.major;
        platform.version.dwMinorVersion = c.minor;
        platform.version.wProductType = c.productType;
        platform.version.wSuiteMask = c.suiteMask;
        platform.version.wServicePackMajor = c.servicePackMajor;
        platform.version.wServicePackMinor = c.servicePackMinor;
        platform.nativeSystemInfo.wProcessorArchitecture = c.architecture;
        platform.nativeSystemInfo.dwNumberOfProcessors = c.processors;
        platform.systemInfo = platform.nativeSystemInfo;
        platform.systemMetrics[SM_SERVERR2] = c.serverR2;
    }

    // Runs the check; the failure's message, or "" when the computer is accepted.
    std::wstring Check() { return Check(ui); }
    // versionCode and description are written by the check itself, so each call replaces whatever
    // the previous call left.
    std::wstring Check(RecordingUi& recording)
    {
        return FailureMessage([&] { CheckSystemRequirements(recording, versionCode, description); });
    }

    FakePlatform platform;
    ScopedFakePlatform scoped{platform};
    RecordingUi ui;
    int versionCode = 0;
    CString description;
};

// Unknown versions fall back to "Windows major.minor", as 6.2 and 10.0 do. IA64 is reported as x64
// and ARM64 as an unknown processor. A service pack shows only when its major number is nonzero,
// so XP with 0.3 prints none.
const WindowsCase kWindowsCases[] = {
    {5, 0, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_INTEL, 0, 4, 0, 1, L"Windows 2000 x86 (1 cores) Service Pack 4.0", 50, true},
    {5, 1, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_INTEL, 0, 0, 0, 2, L"Windows XP x86 (2 cores)", 51, false},
    {5, 1, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_INTEL, 0, 0, 3, 2, L"Windows XP x86 (2 cores)", 51, false},
    {5, 2, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_AMD64, 0, 2, 0, 2,
     L"Windows XP Professional x64 Edition x64 (2 cores) Service Pack 2.0", 52, false},
    {5, 2, VER_NT_SERVER, VER_SUITE_WH_SERVER, PROCESSOR_ARCHITECTURE_INTEL, 1, 0, 0, 1, L"Windows Home Server x86 (1 cores)", 52, false},
    {5, 2, VER_NT_SERVER, 0, PROCESSOR_ARCHITECTURE_INTEL, 0, 1, 0, 4, L"Windows Server 2003 x86 (4 cores) Service Pack 1.0", 52, false},
    {5, 2, VER_NT_SERVER, 0, PROCESSOR_ARCHITECTURE_AMD64, 1, 2, 0, 8, L"Windows Server 2003 R2 x64 (8 cores) Service Pack 2.0", 52, false},
    {6, 0, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_INTEL, 0, 2, 0, 2, L"Windows Vista x86 (2 cores) Service Pack 2.0", 60, false},
    {6, 0, VER_NT_SERVER, 0, PROCESSOR_ARCHITECTURE_AMD64, 0, 0, 0, 4, L"Windows Server 2008 x64 (4 cores)", 60, false},
    {6, 1, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_AMD64, 0, 1, 0, 4, L"Windows 7 x64 (4 cores) Service Pack 1.0", 61, false},
    {6, 1, VER_NT_DOMAIN_CONTROLLER, 0, PROCESSOR_ARCHITECTURE_IA64, 0, 0, 0, 16, L"Windows Server 2008 R2 x64 (16 cores)", 61, false},
    {6, 2, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_AMD64, 0, 0, 0, 2, L"Windows 6.2 x64 (2 cores)", 62, false},
    {10, 0, VER_NT_WORKSTATION, 0, PROCESSOR_ARCHITECTURE_ARM64, 0, 0, 0, 8, L"Windows 10.0 [Unknown Processor] (8 cores)", 100, false},
};

TEST_F(SystemRequirementsTest, DescribesEveryEditionAndReportsItFirst)
{
    for (const WindowsCase& c : kWindowsCases) {
        SetWindows(c);
        // A new recorder for each row, so Events()[0] is this row's first event rather than one
        // left by an earlier row.
        RecordingUi fresh;
        const std::wstring failure = Check(fresh);
        SCOPED_TRACE(c.description);
        EXPECT_EQ(std::wstring(c.description), description.GetString());
        EXPECT_EQ(c.versionCode, versionCode);
        ASSERT_FALSE(fresh.Events().empty());
        EXPECT_EQ(RecordingUi::Event(L"Windows Version", c.description), fresh.Events()[0]);
        // Of all the rows, only Windows 2000 is refused.
        EXPECT_EQ(c.refused, !failure.empty()) << failure;
    }
}

TEST_F(SystemRequirementsTest, OldWindowsIsRefusedAfterItsReport)
{
    SetWindows(kWindowsCases[0]);
    EXPECT_EQ(L"Can not install Kelvara Lantern Rise on this computer, because its Windows version is obsolete. "
              L"Kelvara Lantern Rise requires Windows XP or newer. Update your Windows to newer version or install "
              L"Kelvara Lantern Rise on another computer.",
              Check());
    // The refusal comes after the version report but before the memory step, so no memory event is
    // recorded.
    EXPECT_EQ(std::vector<std::wstring>{L"Windows Version"}, ui.Categories());
    // Windows 2000 asks the plain processor record, later versions the native one.
    platform.systemInfo.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    // The description still reads x86, so on version 5.0 the check took the architecture from
    // systemInfo and ignored the native record.
    platform.nativeSystemInfo.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    Check();
    EXPECT_EQ(L"Windows 2000 x86 (1 cores) Service Pack 4.0", std::wstring(description));
}

TEST_F(SystemRequirementsTest, MemoryIsRoundedUpBeforeTheGate)
{
    const struct {
        ULONGLONG bytes;
        const wchar_t* reported;
        bool accepted;
    } cases[] = {
        {399ull << 20, L"399 M", false},
        {(399ull << 20) + 1, L"399 M", false},
        {(400ull << 20) - 16, L"400 M", true},
        {400ull << 20, L"400 M", true},
        {(400ull << 20) + (1u << 19), L"401 M", true},
        {8ull << 30, L"8192 M", true},
    };
    // Memory goes to the nearest megabyte, with a half rounding up. 399 MiB plus one byte stays
    // "399 M" and is refused, 400 MiB minus 16 bytes becomes "400 M" and passes, and 400 MiB plus
    // 512 KiB becomes "401 M".
    for (const auto& c : cases) {
        platform.memoryStatus.ullTotalPhys = c.bytes;
        const std::wstring failure = Check();
        SCOPED_TRACE(c.reported);
        // Every run appends to the shared recorder, so back() holds this run's memory report.
        EXPECT_EQ(RecordingUi::Event(L"Memory Amount", c.reported), ui.Events().back());
        if (c.accepted)
            EXPECT_EQ(L"", failure);
        else
            EXPECT_EQ(L"Can not install Kelvara Lantern Rise on this computer, because it has not enough memory. "
                      L"Kelvara Lantern Rise requires 400 M of memory. Add more memory to your computer or install "
                      L"Kelvara Lantern Rise on another one.",
                      failure);
    }
}

TEST_F(SystemRequirementsTest, FailedSystemQueriesAreReported)
{
    // The memory query fails after the version report, so only the version category is recorded.
    platform.memoryStatusSucceeds = FALSE;
    EXPECT_EQ(L"Can not get physical memory amount.", Check());
    EXPECT_EQ(std::vector<std::wstring>{L"Windows Version"}, ui.Categories());

    platform.versionSucceeds = FALSE;
    EXPECT_EQ(L"Can not get Windows version.", Check());
    // With the version query failing, this run adds no event at all: the single event is the one
    // left by the run before.
    EXPECT_EQ(1u, ui.Events().size());
}

}  // namespace
