/*
 * Checks the rules for relative paths that a manifest names. IsSafeRelativePath is run against a
 * table of accepted and refused forms. RequireSafeRelativePath and RequireFittingPath are checked
 * through the text of the exceptions they throw. A last test joins thousands of random fragments
 * and confirms that every path the check accepts resolves under the mirror folder when Windows
 * expands it. The random test uses a fixed seed, so it builds the same paths on every run.
 */
#include "workflow/ManifestPaths.h"

#include "support/HttpReading.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(ManifestPaths, OnlyPlainPathsInsideTheMirrorAreSafe)
{
    // The rows cover parent and current segments, percent-encoded dots, rooted, drive and UNC
    // prefixes, stream colons, device names even with an extension or a superscript digit,
    // trailing dots or spaces in any segment, and characters Windows forbids in names.
    const struct {
        const wchar_t* path;
        bool safe;
    } cases[] = {
        {L"Application Files\\LanternRise_1_0_0_0\\LanternRise.exe.manifest", true},
        {L"de\\LanternRise.resources.dll", true},
        {L"LanternRise.exe", true},
        {L"..lantern\\x..y.dll", true},
        {L"docs/guide.txt", true},
        {L"a\\\\b.dll", true},                 // a doubled separator is only a separator
        {L"%2e%2ex\\conference.txt", true},    // neither a dot segment nor a device
        {L"console\\nullable.dll", true},
        {L"", false},
        {L"..\\..\\Windows\\evil.dll", false},
        {L"a\\..\\..\\b", false},
        {L"a/../b", false},
        {L".\\a.dll", false},
        {L"%2e%2e\\x", false},
        {L"%2E.\\x", false},
        {L"a\\%2e\\x", false},
        {L"\\Windows\\evil.dll", false},
        {L"/etc/passwd", false},
        {L"\\\\server\\share\\x", false},
        {L"C:\\Windows\\evil.dll", false},
        {L"C:evil.dll", false},
        {L"file.txt:stream", false},
        {L"CON", false},
        {L"nul.txt", false},
        {L"COM1", false},
        {L"sub\\lpt9.dll", false},
        {L"Aux .txt", false},
        {L"com\u00b9.log", false},
        {L"readme.", false},
        {L"folder.\\readme.txt", false},
        {L"readme.txt ", false},
        {L"a\\ b \\c", false},
        {L"what?.txt", false},
        {L"a\tb.txt", false},
        {L"<x>.dll", false},
    };
    // Streaming the path into the failure shows which row broke.
    for (const auto& c : cases) EXPECT_EQ(c.safe, IsSafeRelativePath(c.path)) << c.path;
}

TEST(ManifestPaths, AnUnsafePathStopsTheInstallationWithItsName)
{
    try {
        RequireSafeRelativePath(L"..\\evil.dll");
        FAIL();
    } catch (CException* e) {
        // CExceptionPtr owns the thrown MFC exception, so it is deleted even when an expectation
        // fails.
        CExceptionPtr guard(e);
        EXPECT_EQ(L"Can not install Kelvara Lantern Rise, because its manifest names an unsafe path. Contact support. "
                  L"Path: ..\\evil.dll",
                  ErrorMessageOf(*e));
    }
    const CString folder = L"C:\\users\\me\\Temp\\00000000675B1E00\\";
    // The folder is 34 characters long, so a 225-character name makes 259, which leaves room for
    // the terminating null within MAX_PATH (260). The next call's 226 characters make 260 and must
    // be refused.
    RequireFittingPath(folder, CString(L'x', MAX_PATH - 1 - folder.GetLength()));
    try {
        RequireFittingPath(folder, CString(L'x', MAX_PATH - folder.GetLength()));
        FAIL();
    } catch (CException* e) {
        CExceptionPtr guard(e);
        // A find result of 0 means the message begins with this text; anything after it is not
        // checked.
        EXPECT_EQ(0u, ErrorMessageOf(*e).find(L"Can not install Kelvara Lantern Rise, because its manifest names a path "
                                              L"that is too long for this computer."));
    }
}

// Thousands of generated paths: every one the check accepts, resolved by Windows itself
// below a mirror folder (with ".deploy" appended, as the installer does), is a file inside it.
TEST(ManifestPaths, EveryAcceptedPathResolvesInsideTheMirror)
{
    // The fragments are chosen so that joining them produces hostile paths: dot segments, encoded
    // dots, device names, every separator form, colons and stream names, wildcards, a tab, a
    // short-name tilde, non-ASCII letters and one long run.
    const std::vector<std::wstring> pieces = {
        L"a", L"b.dll", L"..", L".", L"...", L"%2e", L"%2E%2e", L"%2", L"CON", L"nul", L"com1", L"LPT3.txt",
        L"conin$", L"x ", L" y", L"z.", L"\\", L"/", L"\\\\", L":", L"::$DATA", L"c:", L"?", L"*", L"\t", L"~1",
        L"de", L"Application Files", L"\u00e9t\u00e9", L"\u00b9", L"aux.", L"prn ", std::wstring(40, L'q')};
    const std::wstring mirror = L"C:\\users\\me\\Temp\\00000000675B1E00\\Application Files\\V1\\";
    // The fixed seed keeps the generated paths identical between runs, so a failure can be
    // reproduced.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 7);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::wstring path;
        // One to seven fragments are joined with nothing in between, so a separator appears only
        // when a separator fragment is drawn.
        for (int n = length(random); n > 0; --n) path += pieces[piece(random)];
        if (!IsSafeRelativePath(path.c_str())) continue;
        ++accepted;
        // The suffix is added before resolving because Windows strips a trailing dot or space from
        // the last segment, so the resolved name has to be the one the installer would write.
        const std::wstring local = mirror + path + L".deploy";
        wchar_t resolved[4 * MAX_PATH] = {};
        // GetFullPathNameW collapses dot segments and rebases rooted or drive forms, so any escape
        // appears as a different prefix. A return of zero means the call failed.
        const DWORD size = ::GetFullPathNameW(local.c_str(), 4 * MAX_PATH, resolved, nullptr);
        ASSERT_GT(size, 0u) << path;
        const std::wstring full(resolved);
        // The prefix is compared without case, as Windows compares paths.
        EXPECT_EQ(0, _wcsnicmp(full.c_str(), mirror.c_str(), mirror.size()))
            << "accepted " << path << " resolves to " << full;
        // Being longer than the mirror path means a name follows the folder, not the folder
        // itself.
        EXPECT_GT(full.size(), mirror.size()) << path;
    }
    // This guards against a check that refuses everything, which would pass the loop without
    // testing anything.
    EXPECT_GT(accepted, 1000) << "the generator should make plenty of acceptable paths too";
}

}  // namespace
