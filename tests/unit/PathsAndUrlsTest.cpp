/*
 * Checks two helpers. GetFileNameFromUrl takes everything after the last forward slash and throws
 * a CInstallerException when there is none; a backslash does not count, so a Windows path throws.
 * SplitString appends the non-empty tokens found between any of the given delimiters to a list
 * that it does not clear first.
 */
#include "services/PathsAndUrls.h"

#include "services/InstallerException.h"
#include "support/HttpReading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the tokens into a vector so gtest can compare and print them.
std::vector<std::wstring> Items(const CStringArray& tokens)
{
    std::vector<std::wstring> items;
    for (INT_PTR i = 0; i < tokens.GetSize(); ++i) items.push_back(tokens[i].GetString());
    return items;
}

TEST(GetFileNameFromUrl, TakesTheTextAfterTheLastSlash)
{
    const struct {
        const wchar_t* url;
        const wchar_t* name;
    } cases[] = {
        {L"http://download.kelvara.example/software/lantern-rise/clickonce/KelvaraLanternRise.application",
         L"KelvaraLanternRise.application"},
        {L"http://download.kelvara.example/software/lantern-rise/", L""},
        {L"http://download.kelvara.example/setup.exe?version=2&lang=en#top", L"setup.exe?version=2&lang=en#top"},
        {L"Application Files\\LanternRise_1_0_0_0/de/LanternRise.resources.dll.deploy",
         L"LanternRise.resources.dll.deploy"},
    };
    for (const auto& c : cases) {
        // The preset text shows that the name is replaced, not appended to, including when the
        // result is empty.
        CString name = L"previous";
        GetFileNameFromUrl(c.url, name);
        EXPECT_EQ(std::wstring(c.name), name.GetString()) << c.url;
    }
}

TEST(GetFileNameFromUrl, ThrowsForATextWithoutSlash)
{
    for (const wchar_t* url : {L"setup.exe", L"", L"C:\\Temp\\setup.exe"}) {
        try {
            CString name;
            GetFileNameFromUrl(url, name);
            ADD_FAILURE() << "nothing was thrown for " << url;
        } catch (CException* e) {
            CExceptionPtr guard(e);
            EXPECT_NE(nullptr, dynamic_cast<CInstallerException*>(e)) << url;
            EXPECT_EQ(L"Invalid URL.", ErrorMessageOf(*e)) << url;
        }
    }
}

TEST(SplitString, AppendsTheNonEmptyTokens)
{
    // Runs of delimiters and delimiters at either end produce no empty tokens. Each character of
    // the delimiter string is a delimiter of its own, as the "\\/" row shows.
    const struct {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"Application Files\\LanternRise_1_0_0_0\\de", L"\\", {L"Application Files", L"LanternRise_1_0_0_0", L"de"}},
        {L"\\one\\\\two\\", L"\\", {L"one", L"two"}},
        {L"", L"\\", {}},
        {L"\\\\\\", L"\\", {}},
        {L"a/b\\c", L"\\/", {L"a", L"b", L"c"}},
        {L"no delimiter", L"\\", {L"no delimiter"}},
    };
    for (const auto& c : cases) {
        CStringArray tokens;
        SplitString(c.text, c.delimiters, tokens);
        EXPECT_EQ(c.tokens, Items(tokens)) << c.text;
    }
}

TEST(SplitString, KeepsWhatTheListAlreadyHeld)
{
    CStringArray tokens;
    tokens.Add(L"earlier");
    // The earlier entry stays first and the new tokens follow it.
    SplitString(L"x\\y", L"\\", tokens);
    EXPECT_EQ((std::vector<std::wstring>{L"earlier", L"x", L"y"}), Items(tokens));
}

}  // namespace
