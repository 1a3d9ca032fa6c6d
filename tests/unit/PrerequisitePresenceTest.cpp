// Whether each prerequisite counts as installed: the Windows Installer engine's version
// through the fake platform, Internet Explorer and the .NET Framework from real values in
// this prefix's registry (saved before and put back after), and the Internet Explorer
// package chosen by the Windows description.
#include "prerequisites/MsIePrerequisite.h"
#include "prerequisites/Net4ClientPrerequisite.h"
#include "prerequisites/WindowsInstallerPrerequisite.h"
#include "services/ServerAddresses.h"
#include "support/FakePlatform.h"
#include "support/RecordingUi.h"
#include "support/ScopedRegistryTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A registry value to write, or none.
struct StoredValue {
    bool present;
    DWORD type;
    std::vector<BYTE> bytes;
};

// Takes the string's wchar_t bytes, adding one for the terminating zero when asked: L"9.0" gives
// (3 + 1) * sizeof(wchar_t) bytes terminated, or 3 * sizeof(wchar_t) without.
StoredValue Text(const std::wstring& text, bool terminated = true)
{
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
    return {true, REG_SZ, std::vector<BYTE>(begin, begin + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t))};
}

// Keeps the bytes and changes only the registry type, e.g. a string stored as REG_EXPAND_SZ.
StoredValue Typed(DWORD type, StoredValue value)
{
    value.type = type;
    return value;
}

// The DWORD's four bytes in memory order, as REG_DWORD.
StoredValue Number(DWORD number)
{
    const BYTE* begin = reinterpret_cast<const BYTE*>(&number);
    return {true, REG_DWORD, std::vector<BYTE>(begin, begin + sizeof(number))};
}

const StoredValue kNoValue = {false, REG_NONE, {}};

// The registry adds a terminating zero to a string whose next character in memory happens to
// be one; a character that is not zero after the data keeps the value exactly as given.
void Store(const std::wstring& key, LPCWSTR name, const StoredValue& value)
{
    // The key is created even when no value is written, so "no Version value" differs from "no
    // key".
    CreateRegistryKey(HKEY_LOCAL_MACHINE, key);
    if (!value.present) return;
    std::vector<BYTE> buffer = value.bytes;
    buffer.insert(buffer.end(), {0xFF, 0xFF});
    // The size passed counts only value.bytes, so the two padding bytes are never part of the
    // stored data.
    WriteRegistryValue(HKEY_LOCAL_MACHINE, key, name, value.type, buffer.data(), static_cast<DWORD>(value.bytes.size()));
}

TEST(WindowsInstallerPresenceTest, TheEngineVersionDecides)
{
    struct Case {
        BOOL answers;
        DWORD major, minor;
        bool version31Installed;
        bool anyEngineInstalled;
    };
    const Case cases[] = {
        {TRUE, 3, 1, true, true},   {TRUE, 4, 5, true, true},   {TRUE, 5, 0, true, true},
        {TRUE, 3, 0, false, true},  {TRUE, 2, 0, false, true},  {TRUE, 2, 9, false, true},
        {TRUE, 0, 0, false, true},  {FALSE, 4, 5, false, false},
    };
    FakePlatform platform;
    ScopedFakePlatform installed(platform);
    RecordingUi ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.answers ? "" : "no answer, ") << c.major << "." << c.minor);
        platform.windowsInstallerAnswers = c.answers;
        platform.windowsInstallerMajor = c.major;
        platform.windowsInstallerMinor = c.minor;
        // A null Windows description is passed; presence here depends only on the fake platform's
        // version answer.
        EXPECT_EQ(c.version31Installed, CWindowsInstaller31Prerequisite(nullptr, &ui).IsInstalled());
        EXPECT_EQ(c.anyEngineInstalled, CWindowsInstallerPrerequisite(nullptr, &ui).IsInstalled());
    }
}

// Matching ignores case, and both "XP x64" and "Home Server x64" take the Server 2003 x64 package.
// Unrecognised, too short, empty and null descriptions all fall back to the Windows 7 x64 package.
TEST(InternetExplorerPackageTest, TheWindowsDescriptionChoosesThePackage)
{
    struct Case {
        const wchar_t* description;
        const wchar_t* package;
    };
    const Case cases[] = {
        {L"Windows XP x86 (2 cores) Service Pack 3.0", L"IE8-WindowsXP-x86-ENU.exe"},
        {L"windows xp x86 (1 cores)", L"IE8-WindowsXP-x86-ENU.exe"},
        {L"Windows Server 2003 x86 (4 cores) Service Pack 1.0", L"IE8-WindowsServer2003-x86-ENU.exe"},
        {L"Windows Server 2003 R2 x86 (2 cores)", L"IE8-WindowsServer2003-x86-ENU.exe"},
        {L"Windows Home Server x86 (1 cores)", L"IE8-WindowsServer2003-x86-ENU.exe"},
        {L"Windows XP x64 (2 cores)", L"IE8-WindowsServer2003-x64-ENU.exe"},
        {L"Windows XP Professional x64 Edition x64 (2 cores) Service Pack 2.0", L"IE8-WindowsServer2003-x64-ENU.exe"},
        {L"Windows Server 2003 R2 x64 (8 cores) Service Pack 2.0", L"IE8-WindowsServer2003-x64-ENU.exe"},
        {L"WINDOWS HOME SERVER X64 (2 cores)", L"IE8-WindowsServer2003-x64-ENU.exe"},
        {L"Windows Vista x86 (2 cores) Service Pack 2.0", L"IE9-WindowsVista-x86-enu.exe"},
        {L"Windows Server 2008 x86 (1 cores)", L"IE9-WindowsVista-x86-enu.exe"},
        {L"Windows Vista x64 (4 cores)", L"IE9-WindowsVista-x64-enu.exe"},
        {L"Windows Server 2008 x64 (2 cores)", L"IE9-WindowsVista-x64-enu.exe"},
        {L"Windows 7 x86 (2 cores)", L"IE9-Windows7-x86-enu.exe"},
        {L"Windows 7 x64 (4 cores) Service Pack 1.0", L"IE9-Windows7-x64-enu.exe"},
        {L"Windows Server 2008 R2 x64 (8 cores) Service Pack 1.0", L"IE9-Windows7-x64-enu.exe"},
        {L"Windows 6.2 x64 (4 cores)", L"IE9-Windows7-x64-enu.exe"},
        {L"Windows XP", L"IE9-Windows7-x64-enu.exe"},   // shorter than every prefix
        {L"", L"IE9-Windows7-x64-enu.exe"},
        {nullptr, L"IE9-Windows7-x64-enu.exe"},
    };
    RecordingUi ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.description ? c.description : L"(null)"));
        const CMsIePrerequisite prerequisite(c.description, &ui);
        // The URL is the download server, then "/software/prerequisites/", then the package's file
        // name.
        EXPECT_EQ(std::wstring(kDownloadServerUrl) + L"/software/prerequisites/" + c.package,
                  std::wstring(prerequisite.m_strUrl.GetString()));
        EXPECT_EQ(std::wstring(L"Internet Explorer"), prerequisite.m_strName.GetString());
    }
}

// A REG_SZ or REG_EXPAND_SZ string counts, even an empty one or zero bytes. It must be terminated,
// have an even byte count and be shorter than 100 characters: 99 nines make 100 wide characters
// with the zero and count, while 100 nines make 101 and do not.
TEST(InternetExplorerPresenceTest, AnyProperVersionStringCounts)
{
    const std::wstring key = L"SOFTWARE\\Microsoft\\Internet Explorer";
    // Saves the real key now and puts it back when the test ends, since every case deletes it.
    const ScopedRegistryTree saved(HKEY_LOCAL_MACHINE, key);
    struct Case {
        const char* what;
        bool keyPresent;
        StoredValue version;
        bool installed;
    };
    const Case cases[] = {
        {"the prefix's own version", true, Text(L"9.11.9600.18376"), true},
        {"an old version", true, Text(L"6.0.2900.5512"), true},
        {"an expandable string", true, Typed(REG_EXPAND_SZ, Text(L"8.0.6001.18702")), true},
        {"an empty string", true, Text(L""), true},
        {"no data at all", true, {true, REG_SZ, {}}, true},
        {"99 characters", true, Text(std::wstring(99, L'9')), true},
        {"100 characters", true, Text(std::wstring(100, L'9')), false},
        {"a string without its terminating zero", true, Text(L"9.0", false), false},
        {"an odd number of bytes", true, {true, REG_SZ, {'9', 0, 0}}, false},
        {"a number", true, Number(9), false},
        {"no Version value", true, kNoValue, false},
        {"no Internet Explorer key", false, kNoValue, false},
    };
    RecordingUi ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleted before every case so that no value from the previous case survives.
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, key);
        if (c.keyPresent) Store(key, L"Version", c.version);
        EXPECT_EQ(c.installed, CMsIePrerequisite(nullptr, &ui).IsInstalled());
    }
}

// Only REG_DWORD 1 in Install under NDP\v4\Client counts. Other numbers, other types, another
// subkey such as Full, and Install on v4 itself all read as not installed.
TEST(NetClientProfilePresenceTest, OnlyInstallDword1UnderClientCounts)
{
    const std::wstring setup = L"SOFTWARE\\Microsoft\\NET Framework Setup";
    const std::wstring v4 = setup + L"\\NDP\\v4";
    const ScopedRegistryTree saved(HKEY_LOCAL_MACHINE, setup);
    struct Case {
        const char* what;
        std::wstring key;   // where Install goes
        StoredValue install;
        bool installed;
    };
    const Case cases[] = {
        {"REG_DWORD 1", v4 + L"\\Client", Number(1), true},
        {"REG_DWORD 0", v4 + L"\\Client", Number(0), false},
        {"REG_DWORD 2", v4 + L"\\Client", Number(2), false},
        {"REG_SZ \"1\"", v4 + L"\\Client", Text(L"1"), false},
        {"REG_BINARY 1", v4 + L"\\Client", {true, REG_BINARY, {1, 0, 0, 0}}, false},
        {"no Install value", v4 + L"\\Client", kNoValue, false},
        {"Client missing while v4 exists", v4 + L"\\Full", Number(1), false},
        {"Install on v4 itself", v4, Number(1), false},
    };
    RecordingUi ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the whole setup tree each time means only this case's key and value exist.
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, setup);
        Store(c.key, L"Install", c.install);
        EXPECT_EQ(c.installed, CNet4CPrerequisite(nullptr, &ui).IsInstalled());
    }
    // A final check with no setup key at all; saved restores the real tree when the test ends.
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, setup);
    EXPECT_FALSE(CNet4CPrerequisite(nullptr, &ui).IsInstalled()) << "no setup key at all";
}

}  // namespace
