// Every kind of failure reaches the one failure channel as a framework exception.
#include "services/CurrentFailure.h"

#include "framework/Array.h"
#include "services/InstallerException.h"
#include "support/HttpReading.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// Converts whatever the action throws inside the catch-all handler, while that exception is still
// the current one. An action that returns normally yields an empty pointer, which the test then
// rejects.
CExceptionPtr FailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        return TakeCurrentFailure();
    }
    return CExceptionPtr();
}

// The text expected for anything that is not the installer's own exception. A std::exception adds
// " Details: " followed by its what() text.
const wchar_t kInternalError[] = L"Can not install Kelvara Lantern Rise because of an internal error. Contact support.";

TEST(TakeCurrentFailure, TurnsWhateverWasThrownIntoAFrameworkException)
{
    const struct {
        const char* what;
        std::function<void()> action;
        bool outOfMemory;
        std::wstring message;
    } cases[] = {
        {"the installer's own", [] { ThrowInstallerException(L"Can not initialize COM."); }, false,
         L"Can not initialize COM."},
        {"an array that cannot grow",
         [] { CByteArray().SetSize(static_cast<INT_PTR>(std::vector<BYTE>().max_size() - 1)); }, true,
         L"Out of memory."},
        {"an index past the end", [] { CArray<int>().GetAt(3); }, false, L""},
        {"a standard exception", [] { throw std::runtime_error("state mismatch"); }, false,
         std::wstring(kInternalError) + L" Details: state mismatch"},
        {"anything at all", [] { throw 42; }, false, kInternalError},
    };
    // Only the failed array growth is expected to arrive as a CMemoryException. An index past the
    // end gives a message that begins with the internal-error text, so only that start is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CExceptionPtr failure = FailureOf(c.action);
        ASSERT_NE(nullptr, failure.get());
        // dynamic_cast tells the memory exception apart from other framework exceptions, whatever
        // message they carry.
        EXPECT_EQ(c.outOfMemory, dynamic_cast<CMemoryException*>(failure.get()) != nullptr);
        const std::wstring message = ErrorMessageOf(*failure);
        if (c.message.empty())
            EXPECT_EQ(0u, message.find(kInternalError)) << message;   // the library's own details follow
        else
            EXPECT_EQ(c.message, message);
    }
}

}  // namespace
