// DLLs from System32 only: the loader and the late-bound entry points. That nothing is taken
// from beside the executable is shown end to end by tests/e2e/test_dll_planting.py.
#include "framework/SystemDlls.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

std::wstring Lowercase(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(module, path, MAX_PATH);
    return Lowercase(path);
}

std::wstring SystemFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetSystemDirectoryW(path, MAX_PATH);
    return Lowercase(path);
}

// The copy the loader actually mapped must be System32's; both sides are lowercased, so a
// difference in case alone cannot fail the comparison.
TEST(SystemDlls, LoadsTheSystem32Copy)
{
    HMODULE msi = LoadSystemLibrary(L"msi.dll");
    ASSERT_NE(nullptr, msi) << ::GetLastError();
    EXPECT_EQ(SystemFolder() + L"\\msi.dll", ModulePath(msi));
    ::FreeLibrary(msi);
}

TEST(SystemDlls, ADllThatSystem32LacksIsNotLoaded)
{
    ::SetLastError(0);
    // SetLastError(0) first, so the error checked next can only have come from this failed load.
    EXPECT_EQ(nullptr, LoadSystemLibrary(L"fetchwright-no-such-library.dll"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), ::GetLastError());
}

TEST(SystemDlls, LateBoundFunctionCallsTheSystemFunction)
{
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof(parts);
    // A nonzero length with a null pointer asks InternetCrackUrlW to point lpszHostName into the
    // URL itself, so the host is read with dwHostNameLength rather than as a terminated string.
    parts.dwHostNameLength = 1;
    ASSERT_TRUE(LateBound::InternetCrackUrlW(L"http://download.kelvara.example:8080/x", 0, 0, &parts));
    EXPECT_EQ(8080, parts.nPort);
    EXPECT_EQ(std::wstring(L"download.kelvara.example"), std::wstring(parts.lpszHostName, parts.dwHostNameLength));

    // The late-bound call left wininet.dll loaded, and the module it loaded must be System32's
    // copy.
    HMODULE wininet = ::GetModuleHandleW(L"wininet.dll");
    ASSERT_NE(nullptr, wininet);
    EXPECT_EQ(SystemFolder() + L"\\wininet.dll", ModulePath(wininet));
}

// Without its DLL or its function a late-bound call fails as the function fails: FALSE or
// nullptr, and the reason in GetLastError.
TEST(SystemDlls, LateBoundFunctionThatCannotBeFoundFailsLikeTheFunction)
{
    const struct {
        LPCWSTR library;
        const char* name;
        DWORD error;
    } cases[] = {
        {L"fetchwright-no-such-library.dll", "InternetCrackUrlW", ERROR_MOD_NOT_FOUND},
        {L"wininet.dll", "FetchwrightNoSuchFunction", ERROR_PROC_NOT_FOUND},
    };
    // One case lacks the DLL and one lacks the function; each must set its own loader error.
    for (const auto& missing : cases) {
        SCOPED_TRACE(missing.name);
        // decltype of the real function gives the wrapper the same signature, so it is called
        // exactly as InternetCrackUrlW would be.
        const CLateBoundFunction<decltype(&::InternetCrackUrlW)> crackUrl{missing.library, missing.name};
        URL_COMPONENTSW parts = {};
        parts.dwStructSize = sizeof(parts);
        ::SetLastError(0);
        EXPECT_FALSE(crackUrl(L"http://download.kelvara.example/", 0, 0, &parts));
        EXPECT_EQ(missing.error, ::GetLastError());

        // A function whose result is a pointer fails with nullptr rather than FALSE.
        const CLateBoundFunction<decltype(&::CertOpenSystemStoreW)> openStore{missing.library, missing.name};
        EXPECT_EQ(nullptr, openStore(0, L"ROOT"));
    }
}

}  // namespace
