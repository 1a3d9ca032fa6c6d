// The test executable's entry point.
#include "framework/Afx.h"
#include "services/ProxyLogin.h"
#include "services/RunCancellation.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
// A crashing test ends its process at once with a note, instead of waiting in Wine's
// debugger (or Windows' crash dialog) until CTest's timeout.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "Unhandled exception 0x%08lX at %p: the test crashed.\n",
                 info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}
// Cancel and the proxy's login are process-wide; a test that cancels or logs in must not leave
// the next one cancelled or logged in, whatever the order the tests run in.
class FreshRunForEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        ResetRunCancellationForTesting();
        ResetProxyLoginForTesting();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(&EndOnCrash);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRunForEachTest);
    return RUN_ALL_TESTS();
}
