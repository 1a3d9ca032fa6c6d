// The installer's private working folders: where each use's folder lies (elevated or not), its
// access list, that it and its folders are held against renaming, that everything below is
// created new, and that it goes with everything in it. Whether a write stays inside a folder
// swapped for a link is shown end to end (the link is made on the Linux side).
#include "services/PrivateFolder.h"

#include "framework/File.h"
#include "support/Bytes.h"
#include "support/FakePlatform.h"
#include "support/HttpReading.h"
#include "support/PrivateFolderPlaces.h"
#include "support/PrivateTempFolder.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <functional>
#include <string>

namespace {

std::wstring Text(const CString& text) { return text.GetString(); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// "...\<16 uppercase hexadecimal digits>\" in base.
bool IsNewFolderIn(const std::wstring& path, const std::wstring& base)
{
    return path.size() == base.size() + 17 && SamePath(path.substr(0, base.size()), base) && path.back() == L'\\' &&
           IsPrivateFolderName(path.substr(base.size(), 16));
}

std::wstring TokenUserSid()
{
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    LPWSTR text = nullptr;
    ::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    ::CloseHandle(token);
    const std::wstring user = text ? text : L"";
    ::LocalFree(text);
    return user;
}

void WriteText(HANDLE file, const CString& path, const std::string& text)
{
    CFile writer;
    writer.Attach(file, path);
    writer.Write(text.data(), static_cast<UINT>(text.size()));
    writer.Close();
}

class PrivateFolderTest : public ::testing::Test {
protected:
    std::wstring TempBase() const { return temp.Path() + L"\\"; }

    PrivateTempFolder temp;
    FakePlatform platform;
    ScopedFakePlatform installed{platform};
};

// Elevated, a package's folder lies where the user's TMP cannot move it; the mirror, which the
// ClickOnce engine reads as the user, stays in the temporary folder.
TEST_F(PrivateFolderTest, EachUseGetsANewFolderOfARandomNameInItsPlace)
{
    const struct {
        PrivateFolderUse use;
        bool elevated;
        bool inWindowsTemp;
    } cases[] = {
        {PrivateFolderUse::Package, true, true},
        {PrivateFolderUse::Package, false, false},
        {PrivateFolderUse::Mirror, true, false},
        {PrivateFolderUse::Mirror, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.use == PrivateFolderUse::Package ? "package" : "mirror") +
                     (c.elevated ? ", elevated" : ", not elevated"));
        platform.memberOf.clear();
        if (c.elevated) platform.memberOf.push_back(WinBuiltinAdministratorsSid);
        CPrivateFolder first(c.use), second(c.use);
        const std::wstring base = c.inWindowsTemp ? WindowsTempFolder() + L"\\" : TempBase();
        for (const CPrivateFolder* folder : {&first, &second}) {
            EXPECT_TRUE(IsNewFolderIn(Text(folder->GetPath()), base)) << Narrow(folder->GetPath().GetString());
            EXPECT_TRUE(Exists(folder->GetPath().GetString()));
        }
        EXPECT_NE(Text(first.GetPath()), Text(second.GetPath()));
        first.RemoveAll();
        second.RemoveAll();
    }
}

// Wine keeps no access list on a file or folder (it shows one made from the Unix mode bits),
// so the list is checked where it is made: protected, Administrators and SYSTEM in full, and
// for the mirror the user reading.
TEST_F(PrivateFolderTest, ElevatedTheFolderGetsAProtectedListOfItsOwn)
{
    const struct {
        PrivateFolderUse use;
        std::wstring rules;
    } cases[] = {
        {PrivateFolderUse::Package, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"},
        {PrivateFolderUse::Mirror, L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;" + TokenUserSid() + L")"},
    };
    for (const auto& c : cases) {
        CPrivateFolderSecurity security(c.use);
        ASSERT_NE(nullptr, security.Descriptor());
        LPWSTR text = nullptr;
        ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(security.Descriptor(), SDDL_REVISION_1,
                                                                           DACL_SECURITY_INFORMATION, &text, nullptr));
        EXPECT_EQ(c.rules, text);
        ::LocalFree(text);
    }
}

// Held without FILE_SHARE_DELETE: neither the folder nor a folder below it can be renamed or
// removed while the object lives; once it is gone, so is all it made.
TEST_F(PrivateFolderTest, TheFoldersAreHeldUntilAllIsRemoved)
{
    CPrivateFolder folder(PrivateFolderUse::Mirror);
    folder.CreateFolder(L"Application Files/v1\\de");
    WriteText(folder.CreateNewFile(L"Application Files\\v1\\de\\a.dll.deploy"), L"a", "bytes");
    const std::wstring path = folder.GetPath().GetString();

    for (const std::wstring& held : {path.substr(0, path.size() - 1), path + L"Application Files",
                                    path + L"Application Files\\v1\\de"}) {
        SCOPED_TRACE(Narrow(held));
        EXPECT_FALSE(::MoveFileW(held.c_str(), (held + L".moved").c_str()));
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
        EXPECT_FALSE(::RemoveDirectoryW(held.c_str()));
    }
    EXPECT_EQ("bytes", FileContents(path + L"Application Files\\v1\\de\\a.dll.deploy"));

    folder.RemoveAll();
    EXPECT_FALSE(Exists(path));
}

// Nothing below is ever taken over: an entry that is there already (a folder planted where one
// must go, a file listed twice) stops with the file error naming it, and a path through a
// folder this object did not make is refused.
TEST_F(PrivateFolderTest, EverythingBelowIsCreatedNew)
{
    CPrivateFolder folder(PrivateFolderUse::Mirror);
    const std::wstring path = folder.GetPath().GetString();
    folder.CreateFolder(L"v1");
    ASSERT_TRUE(::CreateDirectoryW((path + L"v1\\planted").c_str(), nullptr));
    WriteText(folder.CreateNewFile(L"v1\\app.manifest"), L"app.manifest", "first");

    const struct {
        const char* what;
        std::function<void()> step;
        std::wstring named;
    } cases[] = {
        {"a folder that is there", [&] { folder.CreateFolder(L"v1\\planted\\de"); }, path + L"v1\\planted"},
        {"a file that is there", [&] { ::CloseHandle(folder.CreateNewFile(L"v1\\app.manifest")); },
         path + L"v1\\app.manifest"},
        {"a folder not made here", [&] { ::CloseHandle(folder.CreateNewFile(L"v1\\planted\\x.dll")); },
         path + L"v1\\planted\\x.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.step();
            ADD_FAILURE() << "nothing was thrown";
        } catch (CException* e) {
            CExceptionPtr guard(e);
            auto* error = dynamic_cast<CFileException*>(e);
            ASSERT_NE(nullptr, error);
            EXPECT_EQ(c.named, error->m_strFileName.GetString());
        }
    }
    EXPECT_EQ("first", FileContents(path + L"v1\\app.manifest"));
    EXPECT_TRUE(folder.DeleteFile(L"v1\\app.manifest"));
    EXPECT_FALSE(Exists(path + L"v1\\app.manifest"));
    folder.RemoveAll();
}

}  // namespace
