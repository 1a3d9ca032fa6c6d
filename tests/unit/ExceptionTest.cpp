/*
 * Checks the exception base class and the platform seam. GetErrorMessage copies a message into a
 * caller's buffer within its capacity. CExceptionPtr and Delete free caught exceptions, while the
 * out-of-memory exception is one shared object that Delete leaves alive. Nested ScopedFakePlatform
 * objects restore the platform that was installed before them. The test exceptions count their
 * destructions through an int they point to, so each test can assert exactly how many deletions
 * happened.
 */
#include "framework/Array.h"
#include "framework/Exception.h"
#include "support/FakePlatform.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

class MessageException : public CException {
public:
    explicit MessageException(LPCWSTR message, int* deletions = nullptr) : m_message(message), m_deletions(deletions) {}
    ~MessageException() override
    {
        if (m_deletions) ++*m_deletions;
    }
    BOOL GetErrorMessage(LPWSTR buffer, UINT capacity, PUINT helpContext = nullptr) const override
    {
        if (helpContext) *helpContext = 0;
        // The base class's CopyMessage does the copying, so the truncation test below exercises
        // that helper.
        CopyMessage(m_message, buffer, capacity);
        return TRUE;
    }

private:
    CString m_message;
    int* m_deletions;
};

class SilentException : public CException {};

// Shared like the out-of-memory object: Delete must leave it alone.
class SharedException : public CException {
public:
    // The false passed to the base constructor is what DeleteLeavesASharedObjectAlive relies on.
    explicit SharedException(int* deletions) : CException(false), m_deletions(deletions) {}
    ~SharedException() override { ++*m_deletions; }

private:
    int* m_deletions;
};

TEST(CException, GetErrorMessageCutsToTheCapacityAndNeverWritesPastIt)
{
    std::wstring message;
    for (int i = 0; i < 600; ++i) message += static_cast<wchar_t>(L'a' + i % 26);
    const MessageException error(message.c_str());

    struct Case {
        UINT capacity;
        int expectedLength;   // -1: nothing may be written
    };
    // The capacity includes the terminator: 512 gives 511 letters and a null, 1 gives only the
    // null, 0 writes nothing, and 700 holds all 600 letters. The '#' right after the null shows
    // nothing past it was written.
    for (const Case c : {Case{512, 511}, Case{1, 0}, Case{0, -1}, Case{700, 600}}) {
        std::vector<wchar_t> buffer(800, L'#');
        EXPECT_TRUE(error.GetErrorMessage(buffer.data(), c.capacity)) << "capacity " << c.capacity;
        if (c.expectedLength < 0) {
            EXPECT_EQ(L'#', buffer[0]) << "capacity 0 must leave the buffer alone";
            continue;
        }
        const size_t length = static_cast<size_t>(c.expectedLength);
        EXPECT_EQ(message.substr(0, length), std::wstring(buffer.data(), length)) << "capacity " << c.capacity;
        EXPECT_EQ(L'\0', buffer[length]) << "capacity " << c.capacity;
        EXPECT_EQ(L'#', buffer[length + 1]) << "capacity " << c.capacity;
    }
}

TEST(CException, WithoutAMessageGetErrorMessageFailsWithAnEmptyText)
{
    const SilentException error;
    wchar_t buffer[8] = {L'#', L'#'};
    UINT helpContext = 99;
    // A class that supplies no message returns FALSE, still empties the buffer and zeroes the help
    // context.
    EXPECT_FALSE(error.GetErrorMessage(buffer, 8, &helpContext));
    EXPECT_EQ(L'\0', buffer[0]);
    EXPECT_EQ(0u, helpContext);
}

TEST(CException, ExceptionPtrDeletesExactlyOnce)
{
    int deletions = 0;
    try {
        throw static_cast<CException*>(new MessageException(L"first", &deletions));
    } catch (CException* e) {
        CExceptionPtr guard(e);
    }
    EXPECT_EQ(1, deletions);

    int replacedDeletions = 0;
    {
        CExceptionPtr guard(new MessageException(L"replaced", &replacedDeletions));
        // reset deletes the held object at once and takes the new one, which the guard deletes
        // when the block ends.
        guard.reset(new MessageException(L"second", &deletions));
        EXPECT_EQ(1, replacedDeletions);
        EXPECT_EQ(1, deletions);
    }
    EXPECT_EQ(1, replacedDeletions);
    EXPECT_EQ(2, deletions);
}

// Returns the caught pointer without deleting it, so the caller owns it.
CException* CatchMemoryException()
{
    try {
        AfxThrowMemoryException();
    } catch (CException* e) {
        return e;
    }
    return nullptr;
}

TEST(CException, DeleteLeavesASharedObjectAlive)
{
    int deletions = 0;
    auto* shared = new SharedException(&deletions);
    shared->Delete();
    ASSERT_EQ(0, deletions);   // stop before touching a deleted object
    { CExceptionPtr guard(shared); }
    // A guard does not free the shared object either; the test deletes it itself.
    ASSERT_EQ(0, deletions);
    delete shared;
}

TEST(CMemoryException, TheSharedObjectSurvivesDelete)
{
    CException* first = CatchMemoryException();
    ASSERT_NE(nullptr, dynamic_cast<CMemoryException*>(first));
    first->Delete();
    { CExceptionPtr guard(first); }

    CException* second = CatchMemoryException();
    // Both throws hand out the same object, so that object must survive the first Delete and its
    // guard.
    EXPECT_EQ(first, second);
    wchar_t message[64] = {};
    EXPECT_TRUE(second->GetErrorMessage(message, 64));
    EXPECT_STREQ(L"Out of memory.", message);
    second->Delete();
}

TEST(CException, TheReportedMessageIsWholeUpToItsCapacity)
{
    const std::wstring message = L"Can not download file. File name: " + std::wstring(600, L'x') + L".deploy";
    EXPECT_EQ(message, MessageException(message.c_str()).GetReportedMessage().Str());
    // A message of more than 600 characters comes back whole. One longer than
    // kReportedMessageCapacity is cut to capacity minus one characters, leaving the last slot for
    // the terminator.
    const std::wstring huge(CException::kReportedMessageCapacity + 10, L'y');
    EXPECT_EQ(huge.substr(0, CException::kReportedMessageCapacity - 1),
              MessageException(huge.c_str()).GetReportedMessage().Str());
    EXPECT_TRUE(SilentException().GetReportedMessage().IsEmpty());
}

TEST(ScopedFakePlatform, RestoresThePreviousPlatformWhenNested)
{
    // The system's platform is captured first, so the test can check it is back once both scopes
    // have ended.
    IPlatform* const system = &Platform();
    FakePlatform outer, inner;
    {
        ScopedFakePlatform installOuter(outer);
        {
            ScopedFakePlatform installInner(inner);
            EXPECT_EQ(&inner, &Platform());
        }
        EXPECT_EQ(&outer, &Platform());
    }
    EXPECT_EQ(system, &Platform());
}

}  // namespace
