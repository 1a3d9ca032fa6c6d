// The installer's version resource, read back from the built Fetchwright.exe the way the
// file's properties read it.
#include "services/ProductNames.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each byte is copied as one wide character with no decoding, so only ASCII text comes through
// unchanged.
std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (const char* c = text; *c; ++c) wide += static_cast<wchar_t>(*c);
    return wide;
}

class VersionResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring path = Widen(FETCHWRIGHT_INSTALLER_EXE);
        if (!path.empty() && path[0] == L'/') path = L"Z:" + path;   // the build tree, through Wine's Z: drive
        DWORD ignored = 0;
        // A size of zero means the file has no readable version resource; GetLastError tells why.
        const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_NE(0u, size) << "no version resource in " << FETCHWRIGHT_INSTALLER_EXE << ", error " << ::GetLastError();
        m_data.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, m_data.data()));
    }

    // A value of the first (and only) language's string table.
    std::wstring Text(const wchar_t* name)
    {
        struct Translation {
            WORD language;
            WORD codePage;
        }* translations = nullptr;
        UINT length = 0;
        // length is in bytes and must cover at least one language/code-page pair; only the first
        // pair is used.
        if (!::VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                              &length) || length < sizeof(Translation))
            return L"<no translation>";
        wchar_t key[128] = {};
        // The string table is named by language and code page, each written as four lowercase hex
        // digits.
        std::swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
                      translations[0].codePage, name);
        wchar_t* value = nullptr;
        // A marker is returned instead of an empty string, so a missing value shows up plainly in
        // the failed comparison.
        if (!::VerQueryValueW(m_data.data(), key, reinterpret_cast<void**>(&value), &length) || !value)
            return L"<missing>";
        return value;
    }

    std::vector<BYTE> m_data;
};

TEST_F(VersionResourceTest, NamesTheMakerTheProductAndTheFile)
{
    EXPECT_EQ(std::wstring(kCompanyName), Text(L"CompanyName"));
    EXPECT_EQ(std::wstring(kProductName), Text(L"ProductName"));
    EXPECT_EQ(std::wstring(kProductName) + L" Installer", Text(L"FileDescription"));
    EXPECT_EQ(L"Fetchwright.exe", Text(L"OriginalFilename"));
}

TEST_F(VersionResourceTest, CarriesTheProjectVersion)
{
    unsigned major = 0, minor = 0, patch = 0;
    // The project version must consist of exactly three numbers.
    ASSERT_EQ(3, std::sscanf(FETCHWRIGHT_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(m_data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
    // MAKELONG(low, high) puts major in the high word and minor in the low one; the LS word holds
    // patch high and zero low. So 1.2.3 gives MS 0x00010002 and LS 0x00030000.
    EXPECT_EQ(MAKELONG(minor, major), fixed->dwFileVersionMS);
    EXPECT_EQ(MAKELONG(0, patch), fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);

    const std::wstring text = Widen(FETCHWRIGHT_PROJECT_VERSION) + L".0";
    EXPECT_EQ(text, Text(L"FileVersion"));
    EXPECT_EQ(text, Text(L"ProductVersion"));
}

}  // namespace
